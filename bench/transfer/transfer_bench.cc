// Times the upload (FTP, pyftpdlib) and the download (HTTP, nginx) of a
// 100 MB archive with the system's own clients and with curl, alternating
// runs so both see the same machine load. Reads the endpoints that
// scripts/servers start exports.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "sync/exchange_steps.h"
#include "sync/log.h"
#include "transfer/download.h"
#include "transfer/upload.h"

namespace {

using quilvane::sync::DownloadFile;
using quilvane::sync::Upload;
using quilvane::transfer::DownloadSource;
using quilvane::transfer::ExchangeServer;
using quilvane::transfer::FtpClient;
using quilvane::transfer::HttpClient;
using quilvane::transfer::MakeExchangeServer;
using Clock = std::chrono::steady_clock;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "%s is not set: run eval \"$(scripts/servers start)\" first\n", name);
    std::exit(2);
  }
  return v;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimeCommand(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const size_t size = 100u * 1000 * 1000;
  const std::string ftp_port = Env("QUILVANE_FTP_PORT");
  const std::string web_port = Env("QUILVANE_WEB_PORT");
  const std::string exchange = Env("QUILVANE_EXCHANGE_DIR");
  const std::string work = "/tmp/quilvane-transfer-bench/";
  quilvane::platform::CreateDirectories(work);
  const std::string digits = "11222333000181";
  const std::string local = work + digits + ".ZIP";
  {
    std::string data(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    quilvane::platform::WriteFileAtomically(local, data);
  }
  ExchangeServer server =
      MakeExchangeServer("127.0.0.1:" + ftp_port, "quilvane", "127.0.0.1:" + web_port);
  quilvane::sync::Log log(work, quilvane::platform::Env::Default());
  FtpClient ftp;
  HttpClient http;
  // Straight to the bare host: the bench measures transfer, not fallbacks.
  const std::string source =
      "http://127.0.0.1:" + web_port + "/halvoraquin/quilvane/" + digits + ".ZIP";
  const std::string curl_ftp = "ftp://quilvane:mirvex@127.0.0.1:" + ftp_port + "/quilvane/";

  std::vector<double> up, put, up_curl, down, down_curl;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!Upload(ftp, server, local, log)) {
      std::fprintf(stderr, "upload failed; see %sQuilvane.log\n", work.c_str());
      return 1;
    }
    up.push_back(Seconds(start));
    {
      // The store alone, without the login, listing and deletion of Upload.
      ftp.Connect();
      ftp.ChangeDir("quilvane");
      auto put_start = Clock::now();
      ftp.Put(local, digits + ".ZIP");
      put.push_back(Seconds(put_start));
      ftp.Disconnect();
    }
    up_curl.push_back(
        TimeCommand("curl -s -S --ftp-pasv -T '" + local + "' '" + curl_ftp + digits + ".ZIP'"));
    std::string got;
    start = Clock::now();
    bool ok = DownloadFile(
        http, source, digits + ".DL", true, work,
        [&](const std::string& path) {
          return quilvane::platform::GetFileInfo(path).size == static_cast<std::int64_t>(size);
        },
        log);
    down.push_back(Seconds(start));
    if (!ok) {
      std::fprintf(stderr, "download failed; see %sQuilvane.log\n", work.c_str());
      return 1;
    }
    down_curl.push_back(TimeCommand("curl -s -S -o '" + work + "curl.out' '" + source + "'"));
  }
  std::printf("100 MB on loopback, median of %d runs (seconds)\n", runs);
  std::printf("| transfer | Quilvane | curl | ratio |\n|---|---|---|---|\n");
  std::printf("| upload (FTP, pyftpdlib) | %.3f | %.3f | %.2f |\n", Median(up), Median(up_curl),
              Median(up) / Median(up_curl));
  std::printf("| upload, STOR alone | %.3f | %.3f | %.2f |\n", Median(put), Median(up_curl),
              Median(put) / Median(up_curl));
  std::printf("| download (HTTP, nginx) | %.3f | %.3f | %.2f |\n", Median(down), Median(down_curl),
              Median(down) / Median(down_curl));
  quilvane::platform::DeleteFile(local);
  quilvane::platform::DeleteFile(work + "curl.out");
  quilvane::platform::DeleteFile(exchange + "/" + digits + ".ZIP");
  return 0;
}
