// Guards what -UNPACK may write: the names the program's folder refuses,
// and each member's check against the folders as they are on disk.
#include "service/unpack_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace quilvane::service {
namespace {

TEST(UnpackRules, NamesTheProgramFolderRefuses) {
  struct Case {
    const char* name;
    bool refused;
  };
  const Case cases[] = {
      {"Quilvane.ini", true},
      {"QUILVANE.INI", true},
      {"quilvane.ini.", true},  // Windows drops trailing dots and blanks
      {"Quilvane.ini . ", true},
      {"Quilvane.key", true},
      {"Quilvane.log", true},
      {"Quilvane.lock", true},
      {"Quilvane.recibo", true},
      {"quilvane", true},
      {"Quilvane.exe", true},
      {"quilvane.exe.local", true},  // would redirect the program's libraries
      {"quilvane.exe.manifest", true},
      {"tolmarc.ini", true},
      {"TOLMARC.FDB", true},
      {"status.html", true},
      {"Alteracoes", true},
      {"fbclient.dll", true},
      {"FBCLIENT.DLL", true},
      {"x.Dll ", true},
      {"libfbclient.so", true},
      {"libfbclient.so.2", true},
      {"libfbclient.so.2.5.9", true},
      {"run.exe", true},
      {"QUILVA~1.INI", true},         // a short name may stand for a long one
      {"qu\xC4\xB1lvane.ini", true},  // dotless i: the file system may fold it to I
      {"...", true},
      // What a day brought by hand needs, and other plain files.
      {"12345678000190.SQL", false},
      {"12345678000190.ZIP", false},
      {"leia.txt", false},
      {"quilvanex.ini", false},
      {"Quilvane", true},
      {"dll", false},
      {"notes.so.txt", false},
      {"tolmarcx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.refused, ProgramFolderRefuses(c.name)) << c.name;
}

TEST(UnpackRules, DefaultFolderIsNamedAfterTheArchive) {
  struct Case {
    const char* archive;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"12345678000190.ZIP", "12345678000190"},
      {"/mail/anexos/12345678000190.ZIP", "12345678000190"},
      {"C:\\Temp\\dia.zip", "dia"},
      {"dia", "dia"},
      {"dia.tar.zip", "dia.tar"},
      {".zip", ".zip"},  // a name that is all extension keeps it
      {"dia. .zip", "dia"},
      {"..zip", std::nullopt},
      {"/mail/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.folder, DefaultUnpackFolder(c.archive)) << c.archive;
}

// A program's folder and a destination beside it.
class MemberCheckTest : public ::testing::Test {
 protected:
  MemberCheckTest() : program_(root_.File("programa/")), dest_(root_.File("destino/")) {
    std::filesystem::create_directories(program_);
    std::filesystem::create_directories(dest_);
    root_.Write("programa/Quilvane.ini", "[Quilvane]\r\n");
    root_.Write("destino/leia.txt", "x");
  }

  UnpackRefusal Check(const std::string& name, const std::string& dest, bool force = false,
                      bool folder = false) {
    std::set<std::string> seen;
    return CheckMember({name, folder}, dest, force, program_, seen).refusal;
  }

  testing::TempDir root_;
  std::string program_, dest_;
};

TEST_F(MemberCheckTest, EachMemberAgainstTheFolders) {
  using R = UnpackRefusal;
  std::filesystem::create_directory_symlink(program_, dest_ + "atalho");
  struct Case {
    const char* name;
    bool into_program;
    bool force;
    R refusal;
  };
  const Case cases[] = {
      {"novo.txt", false, false, R::kNone},
      {"leia.txt", false, false, R::kExists},
      {"leia.txt", false, true, R::kNone},
      {"Quilvane.ini", false, false, R::kNone},  // elsewhere it is any file
      {"sub/novo.txt", false, false, R::kNone},
      {"../fora.txt", false, false, R::kOutsideFolder},
      {"/etc/x", false, false, R::kOutsideFolder},
      {"C:x", false, false, R::kOutsideFolder},
      // Through a link the destination reaches the program's folder.
      {"atalho/Quilvane.ini", false, true, R::kSiteFile},
      {"atalho/fbclient.dll", false, true, R::kSiteFile},
      {"atalho/12345678000190.SQL", false, false, R::kNone},
      {"Atalho/x.dll", false, false, R::kNone},  // no such folder here: a new one
      // Into the program's folder: refused whatever -FORCE says.
      {"Quilvane.ini", true, true, R::kSiteFile},
      {"Quilvane.key", true, false, R::kSiteFile},
      {"x.dll", true, true, R::kSiteFile},
      {"quilvane", true, true, R::kSiteFile},
      {"Quilvane.ini/x", true, false, R::kSiteFile},  // a folder in its place
      {"12345678000190.SQL", true, false, R::kNone},
      {"novo/Quilvane.ini", true, false, R::kNone},  // a new subfolder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.refusal, Check(c.name, c.into_program ? program_ : dest_, c.force))
        << c.name << (c.into_program ? " into the program's folder" : "");
  }
}

TEST_F(MemberCheckTest, TheProgramFolderByAnotherPath) {
  // "programa/" is a folder of the destination's parent: unpacked there,
  // "programa/Quilvane.ini" lands in the program's folder.
  EXPECT_EQ(UnpackRefusal::kSiteFile, Check("programa/Quilvane.ini", root_.path(), true));
  EXPECT_EQ(UnpackRefusal::kSiteFile, Check("programa/./fbclient.dll", root_.path(), true));
  // The folder itself, as a folder member, writes nothing into it.
  EXPECT_EQ(UnpackRefusal::kNone, Check("programa/", root_.path(), false, true));
  // The program's folder named with a trailing separator, or a dot.
  EXPECT_EQ(UnpackRefusal::kSiteFile, Check("Quilvane.log", program_ + "./"));
}

TEST_F(MemberCheckTest, ARepeatedNameWouldReplaceAnEarlierMember) {
  std::set<std::string> seen;
  const auto check = [&](const char* name) {
    return CheckMember({name, false}, dest_, true, program_, seen).refusal;
  };
  EXPECT_EQ(UnpackRefusal::kNone, check("a.txt"));
  EXPECT_EQ(UnpackRefusal::kRepeated, check("A.TXT"));
  EXPECT_EQ(UnpackRefusal::kRepeated, check("./a.txt."));
  EXPECT_EQ(UnpackRefusal::kNone, check("b/a.txt"));
}

TEST_F(MemberCheckTest, ADanglingLinkIsSomethingToReplace) {
  std::filesystem::create_symlink(root_.File("nada"), dest_ + "solto.txt");
  EXPECT_EQ(UnpackRefusal::kExists, Check("solto.txt", dest_));
}

TEST(UnpackRules, RefusalLinesNameTheMemberCleaned) {
  const std::string line = RefusalLine(
      {"Quilvane.ini\x1B]0;OK\x07", UnpackRefusal::kSiteFile, "/opt/quilvane/Quilvane.ini"});
  EXPECT_EQ(0u, line.find("Membro recusado: Quilvane.ini")) << line;
  EXPECT_EQ(std::string::npos, line.find('\x1B')) << line;
  EXPECT_EQ(std::string::npos, line.find('\x07')) << line;
  EXPECT_NE(std::string::npos, line.find("nem com -FORCE")) << line;
  EXPECT_NE(
      std::string::npos,
      RefusalLine({"leia.txt", UnpackRefusal::kExists, "d/leia.txt"}).find("-FORCE substitui"));
}

}  // namespace
}  // namespace quilvane::service
