#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/descriptor_io.h"
#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

// Every way in opens the plain file and refuses, at once, each other kind
// of path; a FIFO without a writer would block an open that waited for one.
class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(m_file) << "text";
    ASSERT_EQ(::mkfifo(m_fifo.c_str(), 0600), 0);
  }

  struct Case {
    std::string path;
    int error;  // 0: opens
    const char* reason;
  };
  std::vector<Case> cases() const {
    return {
        {m_file.string(), 0, ""},
        {m_fifo.string(), ENODEV, "it is not a regular file (a FIFO)"},
        {"/dev/zero", ENODEV, "it is not a regular file (a device)"},
        {m_dir.path().string(), EISDIR, "it is a directory"},
        {(m_dir / "absent").string(), ENOENT, "No such file or directory"},
    };
  }

  test::TempDir m_dir;
  std::filesystem::path m_file = m_dir / "plain.txt";
  std::filesystem::path m_fifo = m_dir / "fifo";
};

TEST_F(RegularFileTest, DescriptorsOpenOnlyForRegularFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.path);
    errno = 0;
    const int fd = openRegularFileForReading(c.path.c_str());
    if (c.error == 0) {
      ASSERT_GE(fd, 0);
      char bytes[8] = {};
      EXPECT_EQ(readSome(fd, bytes, sizeof bytes), 4);
      EXPECT_EQ(closeDescriptor(fd), 0);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(openFailureReason(errno), c.reason);
    }
  }
}

TEST_F(RegularFileTest, StreamsOpenOnlyForRegularFiles) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.path);
    errno = 0;
    std::FILE* file = openRegularFileStream(c.path.c_str());
    if (file != nullptr) {
      char bytes[8] = {};
      EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 4u);
      EXPECT_EQ(std::fclose(file), 0);
    } else {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(file != nullptr, c.error == 0);

    RegularFileInput input(c.path);
    EXPECT_EQ(input.is_open(), c.error == 0);
    EXPECT_EQ(input.error(), c.error);
    std::string text;
    EXPECT_EQ(static_cast<bool>(std::getline(input, text)), c.error == 0);
    EXPECT_EQ(text, c.error == 0 ? "text" : "");
  }
}

TEST_F(RegularFileTest, InputSeeksAsAFileStream) {
  RegularFileInput input(m_file.string());
  input.seekg(0, std::ios::end);
  EXPECT_EQ(input.tellg(), 4);
  input.seekg(2);
  std::string rest;
  input >> rest;
  EXPECT_EQ(rest, "xt");
}

// An output path is taken only where nothing lies or a regular file the
// process may write does; every other kind is refused, saying what it is,
// and left as it was. A link is refused whatever it leads to.
TEST_F(RegularFileTest, OutputPathsAreTakenOnlyForRegularFilesOrNothing) {
  const std::filesystem::path socketPath = m_dir / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::filesystem::path readOnly = m_dir / "read-only.txt";
  std::ofstream(readOnly) << "text";
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
  const bool root = ::geteuid() == 0;
  const struct {
    std::filesystem::path path;
    const char* linkTo;  // made a symbolic link to this first, when not null
    std::string reason;
  } cases[] = {
      {m_file, nullptr, ""},
      {m_dir / "absent", nullptr, ""},
      {m_fifo, nullptr, "it is a FIFO"},
      {"/dev/null", nullptr, "it is a device"},
      {m_dir.path(), nullptr, "it is a directory"},
      {socketPath, nullptr, "it is a socket"},
      {readOnly, nullptr, root ? "" : "Permission denied"},
      {m_dir / "link-to-file", "plain.txt", "it is a symbolic link"},
      {m_dir / "link-to-fifo", "fifo", "it is a symbolic link"},
      {m_dir / "link-to-zero", "/dev/zero", "it is a symbolic link"},
      {m_dir / "dangling-link", "absent", "it is a symbolic link"},
      {m_file / "below-a-file", nullptr, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    if (c.linkTo != nullptr) std::filesystem::create_symlink(c.linkTo, c.path);
    EXPECT_EQ(outputPathRefusal(c.path.string()), c.reason);
  }
  EXPECT_EQ(::close(listener), 0);
  std::ifstream file(m_file);
  std::string text;
  EXPECT_TRUE(std::getline(file, text));
  EXPECT_EQ(text, "text");
}


// What lies at a path, made in the test's folder.
struct PathKind {
  const char* name;
  std::function<bool(const std::filesystem::path&)> make;  // null: nothing there
  bool link;         // a symbolic link to what make made beside it
  int error;         // what opening it for reading fails with; 0: it opens
  const char* reason;
};

bool makeSocketAt(const std::filesystem::path& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || path.string().size() >= sizeof address.sun_path) return false;
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool bound =
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(listener);  // the socket's file stays
  return bound;
}

// The same open, through the door's three forms: a descriptor, a C stream
// and a C++ stream.
struct OpenWay {
  const char* name;
  FileOpenMode mode;
  const char* streamMode;
  std::ios::openmode iosMode;
  bool output;  // refuses a link
  bool makes;   // makes a missing file
};

// Every kind of path, plain and behind a symbolic link, for reading,
// writing, appending and reading and writing in place: only a regular file
// opens, nothing blocks (a FIFO without a writer or a reader would block a
// plain open: the watchdog ends the test if one does), and a refusal says
// what lies at the path. An output neither follows a link nor changes what
// a refused path leads to.
TEST(FileDoor, OpensOnlyRegularFilesInEveryModeWithoutBlocking) {
  ::alarm(60);  // the watchdog: a blocked open ends the test program
  test::TempDir dir;
  const auto fifo = [](const std::filesystem::path& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
  };
  const bool root = ::geteuid() == 0;
  // The null device's own numbers where the test may make a node, else a
  // link to it.
  const auto device = [root](const std::filesystem::path& path) {
    if (root) return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    std::filesystem::create_symlink("/dev/null", path);
    return true;
  };
  const auto directory = [](const std::filesystem::path& path) {
    return std::filesystem::create_directory(path);
  };
  const auto file = [](const std::filesystem::path& path) {
    return static_cast<bool>(std::ofstream(path) << "kept");
  };
  const auto unreadable = [](const std::filesystem::path& path) {
    std::ofstream(path) << "kept";
    return ::chmod(path.c_str(), 0) == 0;
  };
  const PathKind kinds[] = {
      {"a regular file", file, false, 0, ""},
      {"a FIFO", fifo, false, ENODEV, "it is not a regular file (a FIFO)"},
      {"a device", device, false, ENODEV, "it is not a regular file (a device)"},
      {"a directory", directory, false, EISDIR, "it is a directory"},
      {"a socket", makeSocketAt, false, ENODEV, "it is not a regular file (a socket)"},
      {"a link to a regular file", file, true, 0, ""},
      {"a link to a FIFO", fifo, true, ENODEV, "it is not a regular file (a FIFO)"},
      {"a link to the null device", device, true, ENODEV, "it is not a regular file (a device)"},
      {"a link to a directory", directory, true, EISDIR, "it is a directory"},
      {"a link to a socket", makeSocketAt, true, ENODEV, "it is not a regular file (a socket)"},
      {"nothing", nullptr, false, ENOENT, "No such file or directory"},
      {"an unreadable file", unreadable, false, EACCES, "Permission denied"},
  };
  const OpenWay ways[] = {
      {"reading", FileOpenMode::kRead, "rb", std::ios::in, false, false},
      {"writing", FileOpenMode::kWrite, "wb", std::ios::out, true, true},
      {"appending", FileOpenMode::kAppend, "ab", std::ios::app, true, true},
      {"reading and writing", FileOpenMode::kUpdate, "r+b", std::ios::in | std::ios::out, false,
       false},
      // A descriptor only.
      {"emptying", FileOpenMode::kEmpty, nullptr, std::ios::out, true, false},
  };
  int index = 0;
  for (const PathKind& kind : kinds) {
    if (root && kind.error == EACCES) continue;  // root reads it all the same
    if (!root && std::string(kind.name) == "a device") continue;  // a link, not a device
    for (const OpenWay& way : ways) {
      for (const char* form : {"descriptor", "C stream", "C++ stream"}) {
        if (way.streamMode == nullptr && std::string(form) != "descriptor") continue;
        SCOPED_TRACE(std::string(kind.name) + " for " + way.name + " as a " + form);
        const std::filesystem::path folder = dir / std::to_string(++index);
        std::filesystem::create_directory(folder);
        const std::filesystem::path path = folder / "file";
        const std::filesystem::path made = kind.link ? folder / "target" : path;
        if (kind.make != nullptr) {
          ASSERT_TRUE(kind.make(made));
        }
        if (kind.link) std::filesystem::create_symlink(made, path);

        int error = kind.error;
        std::string reason = kind.reason;
        if (way.output && kind.link) {
          error = ELOOP;
          reason = "it is a symbolic link";
        } else if (way.makes && kind.make == nullptr) {
          error = 0;  // made
        }
        errno = 0;
        bool opened = false;
        int failure = 0;
        if (std::string(form) == "descriptor") {
          const int fd = openFile(path.c_str(), way.mode);
          failure = errno;
          opened = fd >= 0;
          if (opened) {
            EXPECT_EQ(closeDescriptor(fd), 0);
          }
        } else if (std::string(form) == "C stream") {
          std::FILE* stream = openFileStream(path.c_str(), way.streamMode);
          failure = errno;
          opened = stream != nullptr;
          if (opened) {
            EXPECT_EQ(std::fclose(stream), 0);
          }
        } else {
          RegularFileStream stream(path.string(), way.iosMode | std::ios::binary);
          failure = stream.error();
          opened = stream.is_open();
          EXPECT_EQ(static_cast<bool>(stream), opened);
        }
        EXPECT_EQ(opened, error == 0);
        if (error != 0) {
          EXPECT_EQ(failure, error);
          EXPECT_EQ(openFailureReason(failure), reason);
        }
        if (kind.error == 0) {
          // Only an open for writing or emptying empties the file, and only
          // its own.
          const bool emptied =
              opened && (way.mode == FileOpenMode::kWrite || way.mode == FileOpenMode::kEmpty);
          std::ifstream in(made);
          std::string text;
          std::getline(in, text);
          EXPECT_EQ(text, emptied ? "" : "kept");
        }
      }
    }
  }
  ::alarm(0);
}

// A C++ stream over the door writes, appends and reads as a std::fstream
// does, and a close that worked leaves it good.
TEST(FileDoor, StreamsWriteAppendAndReadAsFileStreams) {
  test::TempDir dir;
  const std::string path = (dir / "text").string();
  {
    RegularFileOutput out(path);
    out << "one\n";
    out.close();
    EXPECT_TRUE(out.good());
  }
  {
    RegularFileOutput out(path, std::ios::app);
    out << "two\n";
  }
  {
    RegularFileStream both(path, std::ios::in | std::ios::out);
    both.seekp(0);
    both << "ONE";
  }
  RegularFileInput in(path);
  std::string first;
  std::string second;
  EXPECT_TRUE(std::getline(in, first) && std::getline(in, second));
  EXPECT_EQ(first + second, "ONEtwo");
  RegularFileOutput refused((dir / "missing" / "text").string());
  EXPECT_FALSE(refused.is_open());
  EXPECT_EQ(refused.error(), ENOENT);
  refused.close();
  EXPECT_TRUE(refused.fail());
}

}  // namespace
}  // namespace korvex::platform
