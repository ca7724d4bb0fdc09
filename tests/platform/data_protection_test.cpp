// Per-user data protection: sealing round trip, and key files that another user could have planted or read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/DataProtection.h"

namespace {

class DataProtection : public ::testing::Test {
 protected:
  // Each case gets a config folder of its own: the key of a folder is kept once read.
  std::string UseFreshConfig(const std::string& name) {
    setenv("XDG_CONFIG_HOME", (dir_.path() + name).c_str(), 1);
    return DataProtectionKeyPath();
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  qvtest::TempDir dir_;
};

TEST_F(DataProtection, AKeyIsMadeWhereNoneExistsAndOnlyTheUserCanReadIt) {
  std::string path = UseFreshConfig("fresh");
  std::string sealed = ProtectText("secret");
  EXPECT_EQ(UnprotectText(sealed).value_or("<none>"), "secret");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(DataProtection, APlantedOrExposedKeyFileIsRefusedAndKept) {
  const std::string zeros(32, '\0');
  struct Case {
    const char* name;
    mode_t mode;
    bool otherOwner;
  } cases[] = {{"world-readable", 0666, false}, {"group-readable", 0640, false}, {"other-owner", 0600, true}};
  for (const auto& c : cases) {
    if (c.otherOwner && geteuid() != 0) continue;  // only root can give a file away
    std::string path = UseFreshConfig(c.name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qvtest::WriteFile(path, zeros);
    chmod(path.c_str(), c.mode);
    if (c.otherOwner) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    try {
      ProtectText("secret");
      ADD_FAILURE() << c.name << ": the key file was used";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("拒绝使用密钥文件 " + path), std::string::npos) << e.what();
    }
    EXPECT_FALSE(UnprotectText("AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    EXPECT_EQ(qvtest::ReadFile(path), zeros) << c.name << ": the planted file was replaced";
  }
  // A link in place of the key file is not followed.
  std::string path = UseFreshConfig("link");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  qvtest::WriteFile(dir_.file("elsewhere.key"), zeros);
  chmod(dir_.file("elsewhere.key").c_str(), 0600);
  ASSERT_EQ(symlink(dir_.file("elsewhere.key").c_str(), path.c_str()), 0);
  EXPECT_THROW(ProtectText("secret"), std::runtime_error);
}

}  // namespace
