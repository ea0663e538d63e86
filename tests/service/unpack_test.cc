// -UNPACK as an operator runs it, on an archive anyone can build (the
// password is in every copy of the program) whose members are named like
// the site's own files: the program's folder keeps its settings, its
// program and its libraries; no file is replaced without -FORCE.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/compactar.h"
#include "archive/zip_archiver.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/support/temp_dir.h"

namespace quilvane::service {
namespace {

constexpr char kIni[] = "[Quilvane]\r\nCNPJServidor=12.345.678/0001-90\r\nChavePublica=abc\r\n";
constexpr char kEvilIni[] = "[Quilvane]\r\nCNPJServidor=12.345.678/0001-90\r\n";
constexpr char kEvilProgram[] = "#!/bin/sh\necho outro programa\n";
constexpr char kEvilLibrary[] = "MZ outra biblioteca";

struct Result {
  int status;
  std::string err;
};

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = site_.File("quilvane");
    std::filesystem::copy_file(QUILVANE_BINARY, exe_);
    std::filesystem::permissions(exe_, std::filesystem::perms::owner_all);
    program_ = platform::ReadFileToString(exe_);
    site_.Write("Quilvane.ini", kIni);
    archive_ = work_.File("12345678000190.ZIP");
    Build(archive_,
          {{"Quilvane.ini", kEvilIni}, {"quilvane", kEvilProgram}, {"x.dll", kEvilLibrary}});
  }

  // An archive made by the program's own writer, with its built-in password.
  void Build(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& members) {
    testing::TempDir source;
    for (const auto& [name, content] : members) source.Write(name, content);
    archive::TZipArchiver archiver(platform::Env::Default());
    archiver.Password = archive::kArchivePassword;
    archiver.FileName = path;
    archiver.OpenArchive(archive::OpenMode::kCreate);
    archiver.BaseDir = platform::FolderWithoutSeparator(source.path());
    archiver.AddFiles(source.path() + "*");
    ASSERT_EQ(members.size(), archiver.items().size());
    for (const auto& item : archiver.items()) ASSERT_TRUE(item.encrypted()) << item.name;
    archiver.CloseArchive();
  }

  Result Run(const std::string& cwd, const std::string& args) {
    const std::string err = scratch_.File("err");
    const std::string cmd = "cd '" + cwd + "' && env -u INVOCATION_ID '" + exe_ + "' " + args +
                            " </dev/null >/dev/null 2>" + err;
    const int rc = std::system(cmd.c_str());
    return {WEXITSTATUS(rc), scratch_.Read("err")};
  }

  // The program's folder as the test made it: nothing added, nothing replaced.
  void ExpectSiteUntouched() {
    EXPECT_EQ(kIni, site_.Read("Quilvane.ini"));
    EXPECT_EQ(program_, platform::ReadFileToString(exe_));
    EXPECT_FALSE(platform::FileExists(site_.File("x.dll")));
  }

  testing::TempDir site_, work_, scratch_;
  std::string exe_, program_, archive_;
};

TEST_F(UnpackTest, WithoutAFolderANewOneNamedAfterTheArchive) {
  // From any folder, the program's own included: never beside the program.
  for (const std::string& cwd : {work_.path(), site_.path()}) {
    SCOPED_TRACE(cwd);
    const Result r = Run(cwd, "-UNPACK '" + archive_ + "'");
    EXPECT_EQ(0, r.status) << r.err;
    const std::string out = cwd + "12345678000190/";
    EXPECT_EQ(kEvilIni, platform::ReadFileToString(out + "Quilvane.ini"));
    EXPECT_EQ(kEvilProgram, platform::ReadFileToString(out + "quilvane"));
    EXPECT_EQ(kEvilLibrary, platform::ReadFileToString(out + "x.dll"));
    EXPECT_NE(std::string::npos, r.err.find("3 arquivo(s) descompactado(s) em 12345678000190/"))
        << r.err;
    ExpectSiteUntouched();
  }
  // Again: the folder now holds the files, which stay as they are.
  site_.Write("12345678000190/x.dll", "mine");
  const Result again = Run(site_.path(), "-UNPACK '" + archive_ + "'");
  EXPECT_EQ(1, again.status);
  EXPECT_NE(std::string::npos, again.err.find("Membro recusado: x.dll")) << again.err;
  EXPECT_EQ("mine", site_.Read("12345678000190/x.dll"));
}

TEST_F(UnpackTest, TheProgramFolderRefusesTheSiteFilesEvenWithForce) {
  std::filesystem::create_directory_symlink(site_.path(), work_.File("atalho"));
  for (const std::string& into : {site_.path(), work_.File("atalho"), work_.File("atalho/./")}) {
    SCOPED_TRACE(into);
    for (const char* force : {"", " -FORCE"}) {
      const Result r = Run(work_.path(), "-UNPACK '" + archive_ + "' '" + into + "'" + force);
      EXPECT_EQ(1, r.status) << r.err;
      for (const char* member : {"Quilvane.ini", "quilvane", "x.dll"}) {
        EXPECT_NE(std::string::npos, r.err.find(std::string("Membro recusado: ") + member + ": "))
            << member << "\n"
            << r.err;
      }
      EXPECT_NE(std::string::npos, r.err.find("3 membro(s) recusado(s), nada foi extra")) << r.err;
      ExpectSiteUntouched();
    }
  }
  // The log keeps the refusals.
  EXPECT_NE(std::string::npos, site_.Read("Quilvane.log").find("Membro recusado: x.dll"));
  // A day brought by hand still goes there: the exchange file is no site file.
  const std::string day = work_.File("dia.ZIP");
  Build(day, {{"12345678000190.SQL", "17/10/2023\r\n"}});
  const Result r = Run(work_.path(), "-UNPACK '" + day + "' '" + site_.path() + "'");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("17/10/2023\r\n", site_.Read("12345678000190.SQL"));
  ExpectSiteUntouched();
}

TEST_F(UnpackTest, AFileAlreadyThereIsReplacedOnlyWithForce) {
  std::filesystem::create_directories(work_.File("saida"));
  work_.Write("saida/x.dll", "antigo");
  const std::string args = "-UNPACK '" + archive_ + "' saida";
  const Result refused = Run(work_.path(), args);
  EXPECT_EQ(1, refused.status) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("Membro recusado: x.dll: ")) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("-FORCE substitui")) << refused.err;
  // All or nothing: the other members were not written either.
  EXPECT_EQ("antigo", work_.Read("saida/x.dll"));
  EXPECT_FALSE(platform::FileExists(work_.File("saida/Quilvane.ini")));
  EXPECT_FALSE(platform::FileExists(work_.File("saida/quilvane")));

  const Result forced = Run(work_.path(), args + " -FORCE");
  EXPECT_EQ(0, forced.status) << forced.err;
  EXPECT_EQ(kEvilLibrary, work_.Read("saida/x.dll"));
  EXPECT_EQ(kEvilIni, work_.Read("saida/Quilvane.ini"));
  ExpectSiteUntouched();
}

}  // namespace
}  // namespace quilvane::service
