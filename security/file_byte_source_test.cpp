// FileByteSource on real files of a scratch folder: only a disk file is
// kept (a pipe, a console or a device would let a read wait as long as its
// other end likes), the flags it is opened with, and reads that come back
// short from the platform.
#include "security/file_byte_source.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "security/testing/package_fixture.h"

namespace tw::security::test {
namespace {

class FileByteSourceTest : public ::testing::Test {
 protected:
  std::wstring File() const { return folder_ / L"package.vqe"; }

  ScratchFolder folder_;
};

TEST_F(FileByteSourceTest, SourceThatIsNoDiskFileIsRefusedAtOnce) {
  {
    // A pipe whose server connects and then never writes: a read of it would
    // wait until the server goes (a minute here).
    PipeSource pipe(Bytes{}, /*hold_open=*/true);
    const ULONGLONG start = ::GetTickCount64();
    FileByteSource source(pipe.path());
    EXPECT_FALSE(source.is_open());
    EXPECT_LT(::GetTickCount64() - start, 1000u);
  }
  // A console and a device are no packages either, nor a missing file; none
  // of them gives a byte or a size.
  for (const std::wstring& path : {std::wstring(L"CONIN$"), std::wstring(L"NUL"), File()}) {
    SCOPED_TRACE(::tw::Utf16ToUtf8Lossy(path));
    FileByteSource source(path);
    EXPECT_FALSE(source.is_open());
    std::uint8_t byte = 0;
    std::size_t got = 1;
    EXPECT_FALSE(source.Read(&byte, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(source.size(), 0u);
  }
}

TEST_F(FileByteSourceTest, SourceIsOpenedAtTheAnonymousImpersonationLevel) {
  // A pipe is connected by the open itself, before its type can be told; its
  // server must not be able to act as the launcher, nor learn who it is,
  // even then. (Wine lets a pipe server impersonate at every level the
  // client asks for or not, so the flags are checked as they are handed to
  // the open.)
  ASSERT_TRUE(WriteWholeFile(File(), Text("abc")));
  PipeSource pipe(Bytes{}, /*hold_open=*/false);
  for (const std::wstring& path : {File(), pipe.path()}) {
    SCOPED_TRACE(::tw::Utf16ToUtf8Lossy(path));
    RecordingFileOperations files;
    const FileByteSource source(path);
    ASSERT_FALSE(files.opens().empty());
    const DWORD flags = files.opens()[0].flags;
    EXPECT_EQ(files.opens()[0].path, path);
    EXPECT_EQ(flags & SECURITY_SQOS_PRESENT, DWORD{SECURITY_SQOS_PRESENT});
    // The level's two bits: zero is SECURITY_ANONYMOUS.
    EXPECT_EQ(flags & (SECURITY_IDENTIFICATION | SECURITY_IMPERSONATION | SECURITY_DELEGATION),
              DWORD{SECURITY_ANONYMOUS});
    EXPECT_EQ(flags & (SECURITY_CONTEXT_TRACKING | SECURITY_EFFECTIVE_ONLY), 0u);
  }
}

TEST_F(FileByteSourceTest, ReadsFillTheBufferUnlessTheFileEndsOrFails) {
  const Bytes bytes = Pattern(10000, 1);
  ASSERT_TRUE(WriteWholeFile(File(), bytes));
  Bytes buffer(6000);
  std::size_t got = 0;
  {
    FileByteSource source(File());
    ASSERT_TRUE(source.is_open());
    EXPECT_EQ(source.size(), bytes.size());
    ASSERT_TRUE(source.Read(buffer.data(), buffer.size(), &got));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got),
              Bytes(bytes.begin(), bytes.begin() + 6000));
    // The end of the file is no failure: what is left, then nothing.
    ASSERT_TRUE(source.Read(buffer.data(), buffer.size(), &got));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got),
              Bytes(bytes.begin() + 6000, bytes.end()));
    ASSERT_TRUE(source.Read(buffer.data(), buffer.size(), &got));
    EXPECT_EQ(got, 0u);
    source.Close();
    EXPECT_FALSE(source.Read(buffer.data(), buffer.size(), &got));
    EXPECT_EQ(got, 0u);
  }
  {
    // The platform hands over the first 1000 bytes alone, then fails: the
    // source asks again after the short read, and reports the failure with
    // what came before it.
    RecordingFileOperations files;
    files.FailReadsAfter(1000);
    FileByteSource source(File());
    ASSERT_TRUE(source.is_open());
    EXPECT_FALSE(source.Read(buffer.data(), buffer.size(), &got));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got),
              Bytes(bytes.begin(), bytes.begin() + 1000));
  }
}

}  // namespace
}  // namespace tw::security::test
