#include "exchange/signature.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exchange/base64.h"
#include "exchange/signing_key.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/private_file.h"
#include "tests/support/temp_dir.h"

namespace quilvane::exchange {
namespace {

constexpr char kKeyFileName[] = "Quilvane.key";

std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> ArrayFromHex(std::string_view hex) {
  const auto v = FromHex(hex);
  std::array<std::uint8_t, N> a{};
  EXPECT_EQ(v.size(), N);
  std::copy(v.begin(), v.begin() + std::min(N, v.size()), a.begin());
  return a;
}

std::string Bytes(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// RFC 8032, section 7.1: the signature of libgcrypt's Ed25519 must be the
// standard one, byte for byte, or other tools could not check our files.
TEST(SignatureTest, Rfc8032TestVectors) {
  struct Case {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.public_key);
    const auto seed = ArrayFromHex<kSeedSize>(c.seed);
    const auto pub = ArrayFromHex<kPublicKeySize>(c.public_key);
    const auto message = FromHex(c.message);
    const auto expected = ArrayFromHex<kSignatureSize>(c.signature);
    const PrivateKey key = PrivateKey::FromSeed(seed, pub);
    EXPECT_EQ(key.SignMessage(message), expected);
    EXPECT_TRUE(VerifyMessage(pub, message, expected));
    auto bad = expected;
    bad[10] ^= 1;
    EXPECT_FALSE(VerifyMessage(pub, message, bad));
  }
  // A public key that is not the seed's is refused.
  const auto seed = ArrayFromHex<kSeedSize>(cases[0].seed);
  EXPECT_THROW(PrivateKey::FromSeed(seed, ArrayFromHex<kPublicKeySize>(cases[1].public_key)),
               platform::Error);
}

TEST(SignatureTest, Base64RoundTripsAndRefusesAnythingNotCanonical) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> good[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, text] : good) {
    const std::string s(plain);
    EXPECT_EQ(EncodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())),
              text);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(DecodeBase64(text, out)) << text;
    EXPECT_EQ(Bytes(out), s);
  }
  const char* bad[] = {
      "Zg",   "Zg=",      "Z===",     "====", "Zh==", "Zm9=",     " Zm9v", "Zm9v\n",
      "Zm=v", "Zm9v====", "Zg==Zg==", "Zm9*", "Zm-_", "Zm9v\r\n", "=Zm9"};
  for (const char* text : bad) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(DecodeBase64(text, out)) << text;
  }
}

TEST(SignatureTest, ParsePublicKeysTrimsBlanksAndNamesTheBadEntry) {
  const PrivateKey a = PrivateKey::Generate();
  const PrivateKey b = PrivateKey::Generate();
  const std::string ka = EncodePublicKey(a.public_key());
  const std::string kb = EncodePublicKey(b.public_key());
  ASSERT_EQ(ka.size(), 44u);

  EXPECT_TRUE(ParsePublicKeys("").empty());
  EXPECT_TRUE(ParsePublicKeys(" \t ").empty());
  EXPECT_EQ(ParsePublicKeys(ka), std::vector<PublicKey>{a.public_key()});
  EXPECT_EQ(ParsePublicKeys(" " + ka + " ,\t" + kb + "\t"),
            (std::vector<PublicKey>{a.public_key(), b.public_key()}));

  const std::string short_key = EncodeBase64(std::vector<std::uint8_t>(31, 7));
  const std::string long_key = EncodeBase64(std::vector<std::uint8_t>(33, 7));
  const std::pair<std::string, std::string> bad[] = {
      {ka + ",", "ChavePublica: key 2 is empty"},
      {"," + ka, "ChavePublica: key 1 is empty"},
      {ka + ", ," + kb, "ChavePublica: key 2 is empty"},
      {ka + "," + ka.substr(1), "ChavePublica: key 2 '" + ka.substr(1) + "' is not base64"},
      {ka + "," + kb + " " + kb, "is not base64"},
      {short_key, "key 1 '" + short_key + "' has 31 bytes, not 32"},
      {kb + "," + long_key, "key 2 '" + long_key + "' has 33 bytes, not 32"},
  };
  for (const auto& [value, message] : bad) {
    try {
      ParsePublicKeys(value);
      ADD_FAILURE() << "accepted " << value;
    } catch (const platform::Error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

class SignedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = "10/12/2026\r\n";
    for (int i = 0; i < 2000; ++i) {
      content_ += "UPDATE PRODUTOS SET PRECOVENDA = " + std::to_string(i) + ".99 WHERE CODIGO = '" +
                  std::to_string(i) + "'\r\n";
    }
    dir_.Write(kName, content_);
    keys_.push_back(key_.public_key());
    comment_ = SignFile(key_, dir_.File(kName), kName);
  }

  Verdict Check(const std::string& comment, const std::string& name = kName) {
    return VerifyFile(comment, dir_.File(kName), name, keys_).verdict;
  }

  static constexpr char kName[] = "20261210.SQL";
  testing::TempDir dir_;
  std::string content_;
  PrivateKey key_ = PrivateKey::Generate();
  std::vector<PublicKey> keys_;
  std::string comment_;
};

TEST_F(SignedFileTest, CommentIsOneShortLineOfOurs) {
  EXPECT_EQ(comment_.size(), 6u + 1 + 16 + 1 + 88);
  EXPECT_EQ(comment_.substr(0, 7), "QVSIG1 ");
  EXPECT_EQ(comment_.substr(7, 16), KeyId(key_.public_key()));
  EXPECT_TRUE(IsSignatureComment(comment_));
  // Ed25519 is deterministic: the same file and name, the same comment.
  EXPECT_EQ(SignFile(key_, dir_.File(kName), kName), comment_);
  EXPECT_EQ(Check(comment_), Verdict::kValid);
  // A tool that adds a line break to the comment does not spoil it.
  EXPECT_EQ(Check(comment_ + "\r\n"), Verdict::kValid);
}

TEST_F(SignedFileTest, AnyChangeToTheBytesOrTheNameIsAnAlteredFile) {
  EXPECT_EQ(Check(comment_, "20261211.SQL"), Verdict::kAlteredFile);
  EXPECT_EQ(Check(comment_, "20261210.sql"), Verdict::kAlteredFile);

  const std::string variants[] = {
      content_.substr(0, 100) + "1" + content_.substr(101),  // one byte changed
      content_ + "UPDATE PRODUTOS SET PRECOVENDA = 0.01 WHERE CODIGO = '1'\r\n",
      content_.substr(0, content_.size() - 1),  // last byte cut
      "",
  };
  for (const std::string& v : variants) {
    dir_.Write(kName, v);
    EXPECT_EQ(Check(comment_), Verdict::kAlteredFile) << v.size();
  }
  dir_.Write(kName, content_);
  EXPECT_EQ(Check(comment_), Verdict::kValid);
}

TEST_F(SignedFileTest, CommentsThatAreNotOursReadAsNoSignature) {
  const char* foreign[] = {"",           "\r\n",       "Criado pelo WinZip",
                           "QVSIG",      "QVSIG x",    "QVSIGNATURE x y",
                           "qvsig1 abc", " QVSIG1 abc"};
  for (const char* comment : foreign) {
    EXPECT_FALSE(IsSignatureComment(comment)) << comment;
    EXPECT_EQ(Check(comment), Verdict::kNoSignature) << comment;
  }
}

TEST_F(SignedFileTest, DamagedCommentsOfOursAreRefused) {
  const std::string id = comment_.substr(7, 16);
  const std::string sig = comment_.substr(24);
  const std::string damaged[] = {
      comment_.substr(0, comment_.size() - 4),  // cut by four characters
      comment_.substr(0, 30),
      "QVSIG1",
      "QVSIG1 ",
      "QVSIG1 " + id,
      "QVSIG1 " + id + " ",
      "QVSIG1 " + id + "  " + sig,
      "QVSIG1 " + id + " " + sig + " extra",
      "QVSIG1 " + id + " " + sig.substr(0, 40) + "*" + sig.substr(41),  // bad base64
      "QVSIG1 " + id.substr(1) + " " + sig,
      "QVSIG1 " + std::string(16, 'A') + " " + sig,  // key id in capitals
      "QVSIG1 " + id + " " + EncodeBase64(std::vector<std::uint8_t>(63, 1)),
  };
  for (const std::string& c : damaged) {
    EXPECT_EQ(Check(c), Verdict::kDamagedSignature) << c;
  }
  EXPECT_EQ(Check("QVSIG2 " + id + " " + sig), Verdict::kOtherVersion);
}

TEST_F(SignedFileTest, OnlyConfiguredKeysAreTrustedAndRotationWorks) {
  const PrivateKey next = PrivateKey::Generate();
  const std::string next_comment = SignFile(next, dir_.File(kName), kName);
  EXPECT_EQ(Check(next_comment), Verdict::kUnknownKey);

  // During a rotation a branch holds both keys: either signature is good.
  keys_ = {next.public_key(), key_.public_key()};
  const auto old_result = VerifyFile(comment_, dir_.File(kName), kName, keys_);
  EXPECT_TRUE(old_result.ok());
  EXPECT_EQ(old_result.key_index, 1u);
  const auto new_result = VerifyFile(next_comment, dir_.File(kName), kName, keys_);
  EXPECT_TRUE(new_result.ok());
  EXPECT_EQ(new_result.key_index, 0u);

  // The signature of another key put under our key's id does not pass.
  const std::string forged = comment_.substr(0, 24) + next_comment.substr(24);
  EXPECT_EQ(Check(forged), Verdict::kAlteredFile);

  keys_.clear();
  EXPECT_EQ(Check(comment_), Verdict::kUnknownKey);
}

TEST_F(SignedFileTest, DigestFedInPiecesIsTheFileDigest) {
  FileHasher h;
  for (std::size_t i = 0; i < content_.size(); i += 777) h.Update(content_.substr(i, 777));
  const FileDigest pieces = h.Finish();
  EXPECT_EQ(pieces, DigestFile(dir_.File(kName)));
  EXPECT_THROW(h.Finish(), platform::Error);
  EXPECT_EQ(VerifySignature(comment_, kName, pieces, keys_).verdict, Verdict::kValid);

  dir_.Write("empty", "");
  EXPECT_EQ(DigestFile(dir_.File("empty")),
            ArrayFromHex<kFileDigestSize>(
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_THROW(DigestFile(dir_.File("missing")), platform::SystemError);
}

TEST_F(SignedFileTest, NamesMustBeShortAndNotEmpty) {
  const FileDigest d{};
  EXPECT_THROW(SignatureComment(key_, "", d), platform::Error);
  EXPECT_THROW(SignatureComment(key_, std::string(kMaxSignedNameLength + 1, 'a'), d),
               platform::Error);
  EXPECT_NO_THROW(SignatureComment(key_, std::string(kMaxSignedNameLength, 'a'), d));
}

TEST(SignatureTest, VerdictReasons) {
  EXPECT_STREQ(VerdictReason(Verdict::kNoSignature), "sem assinatura");
  EXPECT_STREQ(VerdictReason(Verdict::kDamagedSignature), "assinatura danificada");
  EXPECT_STREQ(VerdictReason(Verdict::kOtherVersion), "vers\xc3\xa3o de assinatura desconhecida");
  EXPECT_STREQ(VerdictReason(Verdict::kUnknownKey), "chave desconhecida");
  EXPECT_STREQ(VerdictReason(Verdict::kAlteredFile), "arquivo alterado");
}

TEST(KeyFileTest, GeneratedKeyLoadsAndSignsAndIsNeverOverwritten) {
  testing::TempDir dir;
  const std::string path = dir.File(kKeyFileName);
  const PrivateKey key = GenerateKeyFile(path);
  const std::string stored = dir.Read(kKeyFileName);
  EXPECT_EQ(stored, key.ToFileText());
  EXPECT_EQ(stored.substr(0, 25), "QUILVANE-CHAVE-PRIVADA 1\n");
  EXPECT_NE(stored.find("\nChavePublica=" + EncodePublicKey(key.public_key()) + "\n"),
            std::string::npos);
#ifndef _WIN32
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  const PrivateKey loaded = LoadKeyFile(path);
  EXPECT_EQ(loaded.public_key(), key.public_key());
  const std::vector<std::uint8_t> m = {1, 2, 3};
  EXPECT_TRUE(VerifyMessage(key.public_key(), m, loaded.SignMessage(m)));

  EXPECT_THROW(GenerateKeyFile(path), platform::FileExistsError);
  EXPECT_EQ(dir.Read(kKeyFileName), stored);
  EXPECT_THROW(platform::CreatePrivateFile(path, "x"), platform::FileExistsError);
  EXPECT_EQ(dir.Read(kKeyFileName), stored);
}

#ifndef _WIN32
TEST(KeyFileTest, ALinkAtTheKeyPathIsNotFollowed) {
  testing::TempDir dir;
  const std::string target = dir.File("elsewhere");
  std::filesystem::create_symlink(target, dir.File(kKeyFileName));
  EXPECT_THROW(GenerateKeyFile(dir.File(kKeyFileName)), platform::FileExistsError);
  EXPECT_FALSE(platform::FileExists(target));
}
#endif

TEST(KeyFileTest, DamagedKeyFilesAreRefusedWithTheirPath) {
  testing::TempDir dir;
  const PrivateKey key = PrivateKey::Generate();
  const PrivateKey other = PrivateKey::Generate();
  const std::string text = key.ToFileText();
  const std::string seed_line = text.substr(25, text.find('\n', 25) - 25);
  const std::string public_line = "ChavePublica=" + EncodePublicKey(key.public_key());
  const std::string header = "QUILVANE-CHAVE-PRIVADA 1\n";
  // As -KEYGEN leaves it: a key others may read is refused before parsing.
  const auto write_key = [&dir](const std::string& name, const std::string& content) {
    dir.Write(name, content);
    std::filesystem::permissions(
        dir.File(name), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };

  // CR LF line ends (the file edited on Windows) and no final line end load.
  std::string crlf = header.substr(0, 24) + "\r\n" + seed_line + "\r\n" + public_line + "\r\n";
  write_key("crlf.key", crlf);
  EXPECT_EQ(LoadKeyFile(dir.File("crlf.key")).public_key(), key.public_key());
  write_key("nolf.key", header + seed_line + "\n" + public_line);
  EXPECT_EQ(LoadKeyFile(dir.File("nolf.key")).public_key(), key.public_key());

  const std::pair<std::string, std::string> bad[] = {
      {"", "first line"},
      {"-----BEGIN PRIVATE KEY-----\n", "first line"},
      {"QUILVANE-CHAVE-PRIVADA 2\n" + seed_line + "\n" + public_line + "\n", "unknown version"},
      {header + seed_line + "\n", "3 lines expected"},
      {header + seed_line + "\n" + public_line + "\nextra\n", "3 lines expected"},
      {header + public_line + "\n" + seed_line + "\n", "'Semente=' missing"},
      {header + seed_line.substr(0, seed_line.size() - 4) + "\n" + public_line + "\n",
       "Semente= is not base64 of 32 bytes"},
      {header + seed_line + "\n" + public_line + "x\n", "ChavePublica= is not base64"},
      {header + seed_line + "\nChavePublica=" + EncodePublicKey(other.public_key()) + "\n",
       "not the private key's"},
      {text + std::string(5000, '\n'), "larger than 4096 bytes"},
  };
  for (const auto& [content, message] : bad) {
    write_key("bad.key", content);
    try {
      LoadKeyFile(dir.File("bad.key"));
      ADD_FAILURE() << "accepted " << content;
    } catch (const platform::Error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find(dir.File("bad.key") + ": "), 0u) << what;
      EXPECT_NE(what.find(message), std::string::npos) << what;
    }
  }
  EXPECT_THROW(LoadKeyFile(dir.File("missing.key")), platform::SystemError);
}

}  // namespace
}  // namespace quilvane::exchange
