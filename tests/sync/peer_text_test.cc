// Guards the operator's terminal and the log against a peer's text: a status
// line, a refused Location, a content coding's name or an FTP reply that
// carries ESC sequences, BEL, CR, a C1 control or a direction override
// reaches the log file and the echoed console with a placeholder in each
// such character's place, and with no control byte but the line ends the log
// writes itself.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/file.h"
#include "sync/exchange_steps.h"
#include "sync/log.h"
#include "tests/support/fake_env.h"
#include "tests/sync/exchange_steps_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/fakes/ftp_script.h"
#include "tests/transfer/fakes/scripted_peer.h"
#include "tests/transfer/test_resolver.h"
#include "transfer/download.h"
#include "transfer/exchange_server.h"
#include "transfer/ftp_client.h"
#include "transfer/http_client.h"

namespace quilvane::sync {
namespace {

using quilvane::testing::PeerConnection;
using quilvane::testing::ScriptedPeer;

constexpr char kArchive[] = "12345678000190.ZIP";
constexpr char kPlaceholder[] = "\xEF\xBF\xBD";

// What a hostile peer puts between "A" and "B", and what the operator must
// see there ("#" for each placeholder): read as UTF-8, and read as the FTP
// client reads a server that has not turned UTF8 on, one character a byte
// (the C1 control is then the byte 0x9B or 0x80 alone).
struct Payload {
  const char* name;
  std::string bytes;
  std::string shown;
  std::string shown_8bit;
};

const Payload kPayloads[] = {
    {"erase_line", "\x1b[2K", "#[2K", "#[2K"},
    {"bell", "\x07", "#", "#"},
    {"carriage_return", "\r", "#", "#"},
    {"c1_csi", "\xC2\x9B", "#", "\xC3\x82#"},
    {"right_to_left_override", "\xE2\x80\xAE", "#", "\xC3\xA2#\xC2\xAE"},
};

// A site's folder with its log, echoed as the operator switches echo it.
struct Site {
  Site() {
    testing::ShortenIdleLimits(http, ftp);
    log.set_echo(true);
  }
  quilvane::testing::FakeEnv env;
  quilvane::testing::TempDir dir;
  Log log{dir.path(), env};
  transfer::HttpClient http;
  transfer::FtpClient ftp;
};

// A web side that answers every request on up to `connections` connections
// with `response`; the download's failure is logged.
void DownloadAnswered(Site& s, const std::string& response, int connections) {
  ScriptedPeer peer(
      [&response](PeerConnection& c, int) {
        while (!c.ReadRequestHead().empty()) c.Send(response);
      },
      connections);
  transfer::ExchangeServer server;
  server.web_domain = "web.test";
  server.web_port = peer.port();
  // "http://": redirects followed and bodies decoded, as a site set so.
  server.web_scheme = transfer::WebScheme::kHttp;
  transfer::ConfigureWebClient(s.http, server);
  s.http.set_resolver(quilvane::testing::LoopbackResolver({"www.web.test", "web.test"}));
  EXPECT_FALSE(DownloadFile(
      s.http, transfer::DownloadSource(server, "12345678000190"), kArchive, true, s.dir.path(),
      [](const std::string&) { return true; }, s.log));
  s.http.Disconnect();
}

struct Channel {
  const char* name;
  // Plays the peer with `text` ("A", the payload, "B") where the peer's
  // words go; the step logs its failure.
  void (*run)(Site& s, const std::string& text);
  // The start of the logged line, up to the peer's words.
  std::string prefix;
  bool eight_bit = false;  // the client reads the peer one character a byte
};

const Channel kChannels[] = {
    {"status_line",
     [](Site& s, const std::string& text) {
       DownloadAnswered(s, "HTTP/1.1 404 " + text + "\r\nContent-Length: 0\r\n\r\n", 2);
     },
     "Falha ao realizar o download do arquivo: HTTP/1.1 404 "},
    // Refused as an address when the payload is a control, as a port when
    // it is not: either way its text is quoted.
    {"location",
     [](Site& s, const std::string& text) {
       DownloadAnswered(s,
                        "HTTP/1.1 301 Moved\r\nLocation: http://web.test:8" + text +
                            "/\r\nContent-Length: 0\r\n\r\n",
                        2);
     },
     "Falha ao realizar o download do arquivo: "},
    {"content_coding",
     [](Site& s, const std::string& text) {
       DownloadAnswered(
           s, "HTTP/1.1 200 OK\r\nContent-Encoding: x-" + text + "\r\nContent-Length: 2\r\n\r\nPK",
           3);
     },
     "Falha ao realizar o download do arquivo: Codifica\xC3\xA7\xC3\xA3o de conte\xC3\xBA"
     "do n\xC3\xA3o suportada: x-"},
    // The text on the reply's first line and on a line of its own.
    {"ftp_reply",
     [](Site& s, const std::string& text) {
       s.dir.Write(kArchive, "x");
       ScriptedPeer peer([&text](PeerConnection& c, int) {
         quilvane::testing::FtpScript{{"", "421-" + text + "\r\n" + text + "\r\n421 fim"},
                                      {quilvane::testing::kAnyLine, ""}}
             .Play(c);
       });
       transfer::ExchangeServer server;
       server.ftp_host = "ftp.test";
       server.ftp_port = peer.port();
       s.ftp.set_resolver(quilvane::testing::LoopbackResolver({"ftp.test"}));
       EXPECT_FALSE(sync::Upload(s.ftp, server, s.dir.File(kArchive), s.log));
     },
     "Falha ao conectar no FTP: ", true},
};

std::string Replaced(std::string text, std::string_view placeholder) {
  for (size_t at; (at = text.find('#')) != std::string::npos;) text.replace(at, 1, placeholder);
  return text;
}

// No control byte but CR LF (the log's) or LF (the console's) at a line's
// end, no C1 control and no direction override in `utf8`.
void ExpectNoControl(const std::string& bytes, bool utf8) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\r') {
      EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "lone CR at " << i;
      continue;
    }
    if (b == '\n') continue;
    EXPECT_FALSE(b < 0x20 || b == 0x7F) << "byte " << int{b} << " at " << i;
    if (utf8 && b == 0xC2 && i + 1 < bytes.size()) {
      EXPECT_GE(static_cast<unsigned char>(bytes[i + 1]), 0xA0) << "C1 at " << i;
    }
  }
  if (utf8) {
    EXPECT_EQ(bytes.find("\xE2\x80\xAE"), std::string::npos);
  }
}

struct Encoding {
  const char* name;
  std::string mark;  // what the log starts with
  bool utf8;
};

const Encoding kEncodings[] = {{"ansi", "", false}, {"utf8", "\xEF\xBB\xBF", true}};

using Case = std::tuple<Channel, Payload, Encoding>;

class PeerTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(PeerTextTest, ReachesLogAndConsoleAsAPlaceholder) {
  const auto& [channel, payload, encoding] = GetParam();
  Site site;
  if (!encoding.mark.empty()) site.dir.Write("Quilvane.log", encoding.mark);
  ::testing::internal::CaptureStderr();
  channel.run(site, "A" + payload.bytes + "B");
  const std::string console = ::testing::internal::GetCapturedStderr();

  // The console takes UTF-8 on every system.
  const std::string shown =
      "A" + Replaced(channel.eight_bit ? payload.shown_8bit : payload.shown, kPlaceholder) + "B";
  EXPECT_TRUE(console.starts_with("17/10/2023 14:05:09 - " + channel.prefix)) << console;
  EXPECT_NE(console.find(shown), std::string::npos) << console;
  ExpectNoControl(console, true);
  EXPECT_TRUE(platform::IsValidUtf8(console));

  // The ANSI log holds "?" for the placeholder, as for any character its
  // code page lacks.
  const std::string log = site.dir.Read("Quilvane.log");
  const std::string prefix =
      encoding.mark + "17/10/2023 14:05:09 - " +
      (encoding.utf8 ? channel.prefix : platform::Utf8ToAnsi(channel.prefix));
  EXPECT_TRUE(log.starts_with(prefix)) << log;
  EXPECT_NE(log.find(encoding.utf8 ? shown : platform::Utf8ToAnsi(shown)), std::string::npos)
      << log;
  ExpectNoControl(log, encoding.utf8);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerTextTest,
                         ::testing::Combine(::testing::ValuesIn(kChannels),
                                            ::testing::ValuesIn(kPayloads),
                                            ::testing::ValuesIn(kEncodings)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name + "_" + std::get<2>(info.param).name;
                         });

}  // namespace
}  // namespace quilvane::sync
