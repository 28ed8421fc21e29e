// ReplacementFile on real files of a scratch folder: which refusals of the
// final rename are waited for, a destination another program holds, what
// the waiting does to other programs and to the delete-on-close mark, the
// temporary file closed to others and its short name, and the leftovers of
// earlier runs.
#include "security/replacement_file.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "security/leftover_files.h"
#include "security/testing/package_fixture.h"

namespace tw::security::test {
namespace {

constexpr char kHex[] = "0123456789abcdef0123456789abcdef";

// A leftover's name with `digits` in the middle.
std::wstring LeftoverName(const std::string& digits, const std::wstring& suffix = L".part") {
  return L".tw" + std::wstring(digits.begin(), digits.end()) + suffix;
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  std::wstring Destination() const { return folder_ / L"plain.bin"; }

  // Writes "new" through a ReplacementFile over an existing destination
  // and commits it; `*elapsed` is how long the commit took.
  bool WriteAndCommit(ULONGLONG* elapsed) {
    ReplacementFile out;
    EXPECT_TRUE(out.Create(Destination()));
    EXPECT_TRUE(out.Write("new", 3));
    const ULONGLONG start = ::GetTickCount64();
    const bool committed = out.Commit();
    *elapsed = ::GetTickCount64() - start;
    if (!committed) {
      EXPECT_EQ(out.failure(), ReplacementFile::Failure::kReplace);
    }
    // Commit lets the file go whatever its outcome, not the destructor: the
    // temporary file is gone, and a replaced destination is held by nobody.
    EXPECT_TRUE(out.temporary_path().empty());
    EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{L"plain.bin"});
    if (committed) {
      const UniqueFile alone(::CreateFileW(Destination().c_str(), GENERIC_READ,
                                           /*dwShareMode=*/0, /*lpSecurityAttributes=*/nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                           /*hTemplateFile=*/nullptr));
      EXPECT_TRUE(alone) << ::GetLastError();
    }
    return committed;
  }

  ScratchFolder folder_;
};

int Count(const std::vector<std::string>& calls, const std::string& name) {
  int n = 0;
  for (const std::string& call : calls) n += call == name ? 1 : 0;
  return n;
}

TEST_F(ReplacementFileTest, RefusalsThatWaitingCannotEndAreNotWaitedFor) {
  // Every rename is refused with access denied, as Windows refuses it for
  // each of these destinations; the cause then decides. The access lists are
  // answered by the stand-in (Wine keeps none). The owner is LocalSystem,
  // not the test: Wine's AccessCheck grants an owner more than its list.
  const std::wstring deny_delete = L"O:SYG:SYD:P(D;;0x10000;;;WD)(A;;FA;;;WD)";
  const std::wstring deny_delete_and_child = L"O:SYG:SYD:P(D;;0x10040;;;WD)(A;;FA;;;WD)";
  const std::wstring allow_all = L"O:SYG:SYD:P(A;;FA;;;WD)";
  struct Case {
    const char* name;
    bool read_only;
    DWORD attributes_error;  // what the attribute question answers instead
    std::wstring file_list;  // the destination's access list, if given
    std::wstring folder_list;
    int renames;  // tries expected
  };
  const Case cases[] = {
      {"read-only", true, ERROR_SUCCESS, L"", L"", 0},
      // Windows answers even the attribute question so for a file that is
      // pending deletion.
      {"pending deletion, access denied", false, ERROR_ACCESS_DENIED, L"", L"", 1},
      {"pending deletion", false, ERROR_DELETE_PENDING, L"", L"", 1},
      {"neither the file nor its folder lets it be deleted", false, ERROR_SUCCESS,
       deny_delete_and_child, deny_delete_and_child, 1},
      {"access list unreadable", false, ERROR_SUCCESS, L"unreadable", allow_all, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
    if (c.read_only) {
      ASSERT_TRUE(::SetFileAttributesW(Destination().c_str(), FILE_ATTRIBUTE_READONLY));
    }
    RecordingFileOperations files;
    files.Fail("rename", ERROR_ACCESS_DENIED);
    if (c.attributes_error != ERROR_SUCCESS) files.Fail("attributes", c.attributes_error);
    if (c.file_list == L"unreadable") {
      files.Fail("security", ERROR_ACCESS_DENIED);
    } else if (!c.file_list.empty()) {
      files.AnswerSecurity(c.folder_list);
      files.AnswerSecurity(c.file_list, L"\\plain.bin");
    }
    ULONGLONG elapsed = 0;
    EXPECT_FALSE(WriteAndCommit(&elapsed));
    EXPECT_LT(elapsed, 500u);
    EXPECT_EQ(Count(files.calls(), "rename"), c.renames);
    ::SetFileAttributesW(Destination().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadWholeFile(Destination()), Text("old"));
    EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{L"plain.bin"});
  }
}

TEST_F(ReplacementFileTest, AFileItsFolderLetsBeDeletedIsWaitedForWhateverItsOwnList) {
  // The file's own list forbids deleting it, but its folder grants
  // FILE_DELETE_CHILD, which the file system honours: only a holder can be
  // refusing, so the rename is tried until the bound.
  ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
  RecordingFileOperations files;
  files.Fail("rename", ERROR_ACCESS_DENIED);
  files.AnswerSecurity(L"O:SYG:SYD:P(A;;FA;;;WD)");
  files.AnswerSecurity(L"O:SYG:SYD:P(D;;0x10000;;;WD)(A;;FA;;;WD)", L"\\plain.bin");
  ULONGLONG elapsed = 0;
  EXPECT_FALSE(WriteAndCommit(&elapsed));
  EXPECT_GE(elapsed, kReplaceBoundMs - 100);
  EXPECT_GT(Count(files.calls(), "rename"), 20);
  EXPECT_EQ(ReadWholeFile(Destination()), Text("old"));
}

TEST_F(ReplacementFileTest, ReadOnlyDestinationIsRefusedAtOnce) {
  // Wine would replace it; Windows refuses, so the outcome is the same on both.
  ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
  ASSERT_TRUE(::SetFileAttributesW(Destination().c_str(), FILE_ATTRIBUTE_READONLY));
  ULONGLONG elapsed = 0;
  EXPECT_FALSE(WriteAndCommit(&elapsed));
  EXPECT_LT(elapsed, 1000u);
  EXPECT_EQ(::GetFileAttributesW(Destination().c_str()) & FILE_ATTRIBUTE_READONLY,
            DWORD{FILE_ATTRIBUTE_READONLY});
  ::SetFileAttributesW(Destination().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadWholeFile(Destination()), Text("old"));
  EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{L"plain.bin"});
}

TEST_F(ReplacementFileTest, DestinationHeldOpenByAnotherProgram) {
  const Bytes earlier = Text("the user's earlier file");
  {
    // Let go after a second: the replace waits for it and succeeds.
    ASSERT_TRUE(WriteWholeFile(Destination(), earlier));
    FileHolder holder(Destination(), 1000);
    ULONGLONG elapsed = 0;
    ASSERT_TRUE(WriteAndCommit(&elapsed));
    EXPECT_GE(elapsed, 900u);
  }
  EXPECT_EQ(ReadWholeFile(Destination()), Text("new"));
  EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{L"plain.bin"});
  {
    // Held far longer than the bound: the failure comes once the bound has
    // passed and not much later.
    ASSERT_TRUE(WriteWholeFile(Destination(), earlier));
    FileHolder holder(Destination(), 20000);
    ULONGLONG elapsed = 0;
    EXPECT_FALSE(WriteAndCommit(&elapsed));
    EXPECT_GE(elapsed, 2900u);
    EXPECT_LE(elapsed, 4500u);
    EXPECT_EQ(ReadWholeFile(Destination()), earlier);
    EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{L"plain.bin"});
  }
}

TEST_F(ReplacementFileTest, RefusedRenameIsTriedAgainWithTheMarkSetWhileItWaits) {
  ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
  for (DWORD error : {DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(error);
    RecordingFileOperations files;
    files.Fail("rename", error, /*times=*/2);
    ULONGLONG elapsed = 0;
    ASSERT_TRUE(WriteAndCommit(&elapsed));
    // After each refusal its cause is looked into; an access refusal also
    // reads the destination's access list.
    std::vector<std::string> looked_into = {"attributes"};
    if (error == ERROR_ACCESS_DENIED) looked_into.push_back("security");
    std::vector<std::string> expected = {"delete-on-close", "write",          "flush",
                                         "attributes",      "keep",           "rename-posix",
                                         "rename",          "delete-on-close"};
    for (int refusal = 0; refusal < 2; ++refusal) {
      expected.insert(expected.end(), looked_into.begin(), looked_into.end());
      expected.insert(expected.end(), {"keep", "rename"});
      if (refusal == 0) expected.push_back("delete-on-close");
    }
    EXPECT_EQ(files.calls(), expected);
    EXPECT_EQ(ReadWholeFile(Destination()), Text("new"));
    ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
  }
}

TEST_F(ReplacementFileTest, TemporaryFileIsClosedToOthersAndGoneAtTheEnd) {
  struct Case {
    const char* name;
    bool commit;
    std::vector<std::wstring> after;
  };
  const Case cases[] = {
      {"committed", true, {L"plain.bin"}},
      {"discarded", false, {}},
  };
  std::vector<std::wstring> names_of_earlier_runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacementFile out;
    ASSERT_TRUE(out.Create(Destination()));
    std::vector<std::wstring> seen;
    for (int chunk = 0; chunk < 3; ++chunk) {
      ASSERT_TRUE(out.Write("plain", 5));
      const std::vector<std::wstring> entries = ListFolder(folder_.path());
      ASSERT_EQ(entries.size(), 1u);
      seen.push_back(entries[0]);
      const std::wstring& own = out.temporary_path();
      EXPECT_EQ(own.substr(own.rfind(L'\\') + 1), entries[0]);
      // No reader (a scanner, an indexer, a sync client) and no writer
      // gets a handle to the plain bytes.
      for (DWORD access : {DWORD{GENERIC_READ}, DWORD{FILE_READ_DATA}, DWORD{GENERIC_WRITE}}) {
        UniqueFile other(::CreateFileW(out.temporary_path().c_str(), access,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
        const DWORD error = ::GetLastError();
        EXPECT_FALSE(other) << "access " << std::hex << access;
        EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) << error;
      }
    }
    if (c.commit) {
      ASSERT_TRUE(out.Commit());
    } else {
      out.Discard();
    }
    for (const std::wstring& name : seen) {
      EXPECT_EQ(name, seen[0]);
      EXPECT_TRUE(IsTemporaryName(name)) << ::tw::Utf16ToUtf8Lossy(name);
      EXPECT_EQ(name.find(L"plain"), std::wstring::npos);
    }
    for (const std::wstring& earlier : names_of_earlier_runs) EXPECT_NE(seen[0], earlier);
    names_of_earlier_runs.push_back(seen[0]);
    EXPECT_EQ(ListFolder(folder_.path()), c.after);
    ::DeleteFileW(Destination().c_str());
  }
}

TEST_F(ReplacementFileTest, DestinationNamesUpTo255CharactersAreReplaced) {
  for (std::size_t length : {231u, 232u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::wstring name = std::wstring(length - 4, L'd') + L".bin";
    const std::wstring destination = folder_ / name;
    ReplacementFile out;
    ASSERT_TRUE(out.Create(destination));
    ASSERT_TRUE(out.Write("long name", 9));
    ASSERT_TRUE(out.Commit());
    // The "\\?\" form reads it back wherever the folder is.
    EXPECT_EQ(ReadWholeFile(L"\\\\?\\" + destination), Text("long name"));
    EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{name});
    ::DeleteFileW((L"\\\\?\\" + destination).c_str());
  }
}

TEST_F(ReplacementFileTest, WaitingRefusesNoOtherProgramsOpen) {
  // While the replace waits out its bound, another program (an indexer, a
  // viewer) opens and closes the destination as fast as it can, sharing
  // everything. None of its opens may be refused.
  ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
  RecordingFileOperations files;
  files.Fail("rename", ERROR_ACCESS_DENIED);
  std::atomic<bool> done{false};
  int opened = 0;
  std::vector<DWORD> refusals;
  const std::wstring path = Destination();
  std::thread other([&] {
    while (!done) {
      const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file) {
        ++opened;
      } else {
        refusals.push_back(::GetLastError());
      }
    }
  });
  ULONGLONG elapsed = 0;
  const bool committed = WriteAndCommit(&elapsed);
  done = true;
  other.join();
  EXPECT_FALSE(committed);
  EXPECT_GE(elapsed, kReplaceBoundMs - 100);
  EXPECT_GT(opened, 100);
  EXPECT_EQ(refusals.size(), 0u) << "refused of " << opened + refusals.size()
                                 << " opens, first with error " << refusals[0];
}

TEST_F(ReplacementFileTest, MarkIsClearOnlyDuringEachRenameCall) {
  // Refused twice for each error, then let through. Between clearing the
  // mark ("keep") and setting it again only the rename calls may come: a
  // process killed anywhere else must leave nothing.
  for (DWORD error : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_SHARING_VIOLATION}}) {
    SCOPED_TRACE(error);
    ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
    RecordingFileOperations files;
    files.Fail("rename", error, /*times=*/2);
    ULONGLONG elapsed = 0;
    ASSERT_TRUE(WriteAndCommit(&elapsed));
    EXPECT_EQ(ReadWholeFile(Destination()), Text("new"));
    EXPECT_EQ(Count(files.calls(), "keep"), 3);
    EXPECT_GT(Count(files.calls(), "attributes"), 0);  // the refusals were looked into
    bool clear = false;
    std::string seen;
    for (const std::string& call : files.calls()) {
      seen += call + " ";
      if (call == "keep") {
        EXPECT_FALSE(clear) << seen;
        clear = true;
      } else if (call == "delete-on-close") {
        clear = false;
      } else if (call != "rename" && call != "rename-posix") {
        EXPECT_FALSE(clear) << "'" << call << "' while the mark is clear: " << seen;
      }
    }
  }
}

TEST_F(ReplacementFileTest, CreatingRemovesOnlyUnheldLeftoversOfExactlyTheirForm) {
  struct Entry {
    const char* what;
    std::wstring name;
    bool removed;
  };
  const std::string hex = kHex;
  const Entry entries[] = {
      {"leftover", LeftoverName(hex), true},
      {"leftover of other digits", LeftoverName("ffffffffffffffff0000000000000000"), true},
      // Names differing only in case are one name to the file system, so
      // each of these has digits of its own.
      {"upper-case digits", LeftoverName("ABCDEF0123456789abcdef0123456789"), false},
      {"31 digits", LeftoverName(hex.substr(1)), false},
      {"33 digits", LeftoverName(hex + "0"), false},
      {"not a digit", LeftoverName("g123456789abcdef0123456789abcdef"), false},
      {"other suffix", LeftoverName(hex, L".partial"), false},
      {"suffix in upper case", LeftoverName("22222222222222222222222222222222", L".PART"), false},
      {"prefix in upper case", L".TW33333333333333333333333333333333.part", false},
      {"something before", L"x" + LeftoverName(hex), false},
      {"no suffix", LeftoverName(hex, L""), false},
  };
  for (const Entry& e : entries) {
    ASSERT_TRUE(WriteWholeFile(folder_ / e.name, Text(e.what))) << e.what;
  }
  // A folder of that form, with a file in it.
  const std::wstring folder_entry = LeftoverName("00000000000000000000000000000001");
  ASSERT_TRUE(::CreateDirectoryW((folder_ / folder_entry).c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(folder_ / folder_entry + L"\\inside", Text("kept")));
  // A live decryption's temporary file, held as it holds it.
  const std::wstring live = LeftoverName("11111111111111111111111111111111");
  UniqueFile held(::CreateFileW((folder_ / live).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);

  ReplacementFile out;
  ASSERT_TRUE(out.Create(Destination()));
  const std::wstring own = out.temporary_path().substr(out.temporary_path().rfind(L'\\') + 1);

  std::vector<std::wstring> expected = {own, folder_entry, live};
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(FileExists(folder_ / e.name), !e.removed);
    if (!e.removed) {
      EXPECT_EQ(ReadWholeFile(folder_ / e.name), Text(e.what));
      expected.push_back(e.name);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListFolder(folder_.path()), expected);
  EXPECT_EQ(ReadWholeFile(folder_ / folder_entry + L"\\inside"), Text("kept"));
  // Our own file is still ours and still goes with its handle; the live
  // one was not marked for deletion behind its holder's back.
  out.Discard();
  EXPECT_FALSE(FileExists(folder_ / own));
  held.reset();
  EXPECT_TRUE(FileExists(folder_ / live));
}

TEST_F(ReplacementFileTest, OneSweepLooksAtABoundedNumberOfEntriesAndTheNextGoesOn) {
  const std::size_t extra = 10;
  for (std::size_t i = 0; i < kLeftoverEntriesExamined + extra; ++i) {
    char digits[33];
    std::snprintf(digits, sizeof digits, "%032zx", i);
    ASSERT_TRUE(WriteWholeFile(folder_ / LeftoverName(digits), Text("plain")));
  }
  // The leftovers in the folder besides the temporary file of `out`.
  auto leftovers = [&](const ReplacementFile& out) {
    const std::wstring& own_path = out.temporary_path();
    const std::wstring own = own_path.substr(own_path.rfind(L'\\') + 1);
    std::size_t n = 0;
    for (const std::wstring& name : ListFolder(folder_.path())) n += name != own ? 1 : 0;
    return n;
  };
  {
    ReplacementFile out;
    ASSERT_TRUE(out.Create(Destination()));
    // The sweep may count the caller's own file among what it looked at.
    const std::size_t left = leftovers(out);
    EXPECT_GE(left, extra);
    EXPECT_LE(left, extra + 1);
  }
  ReplacementFile next;
  ASSERT_TRUE(next.Create(Destination()));
  EXPECT_EQ(leftovers(next), 0u);
}

}  // namespace
}  // namespace tw::security::test
