// Throughput and peak memory of "decryptPackage".
//
//   package_benchmark.exe FOLDER [--size-mib N] [--rounds R]
//
// Seals an N MiB plain file (default 1024) into a format-1 package of 1 MiB
// chunks and a format-2 package of the largest records in FOLDER, then
// times, in the same run and in alternating rounds (best of each kept):
//   decrypt  "decryptPackage" through SecurityChannelHandler, file to file:
//            format 1, format 2, and format 2 with the "sha256" entry;
//   memory   bcrypt AES-256-GCM decryption of the same records, in memory
//            only, for each format;
//   sha256   bcrypt SHA-256 of the plain bytes, in memory only;
//   copy     a plain copy of each package file in 1 MiB blocks, flushed at
//            the end like the decrypted file (also shown without the flush).
// It prints MB/s for each and each decryption's ratio against its limit:
// decrypt / (memory + copy) for each format, and with "sha256" decrypt /
// (memory + copy + sha256). The two packages differ in size by 16 bytes and
// one byte per record, so every ratio takes the faster copy of the two: on a
// busy machine two copies of one size can differ twofold. R rounds (default
// 3), best of each, each format going first in every other round. Then it runs itself as a child
// (--peak) for a 16 MiB and an N MiB package of each format and prints each child's peak working
// set and peak private bytes. Every file it made is removed at the end.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channels/method_call.h"
#include "security/aes_gcm.h"
#include "security/file_byte_source.h"
#include "security/package_format.h"
#include "security/package_reader.h"
#include "security/package_writer.h"
#include "security/random_bytes.h"
#include "security/security_channel_handler.h"
#include "security/sha256.h"
#include "testing/recording_result.h"
#include "util/file_io.h"
#include "util/hex.h"
#include "util/utf.h"
#include "util/win_handles.h"

namespace {

using tw::UniqueFile;
using tw::UniqueKernelHandle;
using tw::security::PackageFormat;

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Runs "decryptPackage" once, with the "sha256" entry when `sha256` is not
// empty; empty on success, the error otherwise.
std::string DecryptThroughHandler(const std::wstring& package, const std::wstring& destination,
                                  const std::vector<std::uint8_t>& key,
                                  const std::string& sha256 = std::string()) {
  flutter::EncodableMap map;
  if (!sha256.empty()) {
    map.emplace(flutter::EncodableValue("sha256"), flutter::EncodableValue(sha256));
  }
  map.emplace(flutter::EncodableValue("source"),
              flutter::EncodableValue(::tw::Utf16ToUtf8Lossy(package)));
  map.emplace(flutter::EncodableValue("destination"),
              flutter::EncodableValue(::tw::Utf16ToUtf8Lossy(destination)));
  map.emplace(flutter::EncodableValue("key"), flutter::EncodableValue(key));
  flutter::MethodCall<> call("decryptPackage", std::make_unique<flutter::EncodableValue>(map));
  tw::test::Answer answer;
  tw::security::SecurityChannelHandler(call, std::make_unique<tw::test::RecordingResult>(&answer));
  switch (answer.kind) {
    case tw::test::Answer::Kind::kSuccess:
      return std::string();
    case tw::test::Answer::Kind::kError:
      return answer.code + ": " + answer.message;
    case tw::test::Answer::Kind::kNotImplemented:
      return "not implemented";
    case tw::test::Answer::Kind::kNone:
      break;
  }
  return "no answer";
}

// Seals `size` bytes of a fixed pseudo-random plain file into `path`, in the
// largest records of `format`; `*sha256` gets the plain file's digest as
// hexadecimal digits.
bool MakePackage(const std::wstring& path, std::uint64_t size, const std::vector<std::uint8_t>& key,
                 PackageFormat format, std::string* sha256) {
  tw::security::ChunkSealer sealer;
  std::string error;
  if (!sealer.Init(key.data(), key.size(), &error)) return false;
  tw::security::Sha256 hash;
  if (hash.Init() != tw::security::Sha256::Status::kOk) return false;
  UniqueFile out(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;
  std::vector<std::uint8_t> header(tw::security::kFormat1VersionLine,
                                   tw::security::kFormat1VersionLine + 8);
  std::uint8_t id[tw::security::kPackageIdSize] = {};
  if (format == PackageFormat::k2) {
    header.assign(tw::security::kFormat2VersionLine, tw::security::kFormat2VersionLine + 8);
    if (!tw::security::RandomBytes(id, sizeof id)) return false;
    header.insert(header.end(), id, id + sizeof id);
  }
  if (!tw::WriteAll(out.get(), header.data(), header.size())) return false;
  // Format 2: the marker first, then the data.
  const std::size_t marker = format == PackageFormat::k2 ? 1 : 0;
  const std::uint32_t piece = tw::security::MaxDataSize(format);
  std::vector<std::uint8_t> plaintext(marker + piece);
  // The plain file repeats a pseudo-random block whose length divides
  // neither format's record size, so both formats seal the same bytes and
  // no two records are alike.
  std::vector<std::uint8_t> block(1048573);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint8_t& b : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 32);
  }
  std::vector<std::uint8_t> record;
  std::uint8_t nonce[12] = {};
  std::uint64_t index = 0;
  for (std::uint64_t done = 0; done < size || (index == 0 && marker != 0); ++index) {
    const std::uint32_t n = static_cast<std::uint32_t>(size - done < piece ? size - done : piece);
    for (std::uint32_t filled = 0; filled < n;) {
      const std::size_t at = static_cast<std::size_t>((done + filled) % block.size());
      const std::size_t take = std::min<std::size_t>(n - filled, block.size() - at);
      std::memcpy(&plaintext[marker + filled], &block[at], take);
      filled += static_cast<std::uint32_t>(take);
    }
    done += n;
    if (marker != 0) plaintext[0] = done == size ? 0x01 : 0x00;
    if (!hash.Update(plaintext.data() + marker, n)) return false;
    const tw::security::ChunkAad aad = format == PackageFormat::k1
                                           ? tw::security::Format1Aad()
                                           : tw::security::Format2Aad(id, index);
    if (!tw::security::RandomBytes(nonce, sizeof nonce)) return false;
    record.clear();
    if (!sealer.SealWith(aad, plaintext.data(), static_cast<std::uint32_t>(marker + n), nonce,
                         &record) ||
        !tw::WriteAll(out.get(), record.data(), record.size())) {
      return false;
    }
  }
  std::uint8_t digest[tw::security::kSha256Size];
  if (!hash.Finish(digest)) return false;
  *sha256 = tw::ToLowerHex(digest, sizeof digest);
  return true;
}

// Seconds for a 1 MiB-block copy; `flush_seconds` gets the time of the
// final flush alone.
double TimeCopy(const std::wstring& from, const std::wstring& to, double* flush_seconds) {
  const double start = Now();
  UniqueFile in(::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  UniqueFile out(::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in || !out) return -1;
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    DWORD got = 0, written = 0;
    if (!::ReadFile(in.get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr))
      return -1;
    if (got == 0) break;
    if (!::WriteFile(out.get(), block.data(), got, &written, nullptr) || written != got) return -1;
  }
  const double before_flush = Now();
  ::FlushFileBuffers(out.get());
  out.reset();
  const double end = Now();
  *flush_seconds = end - before_flush;
  return end - start;
}

// Seconds spent opening every record of the package in memory, and
// (`*hash_seconds`) hashing the plain bytes with SHA-256 in memory; the
// reads are not counted.
double TimeInMemory(const std::wstring& package, const std::vector<std::uint8_t>& key,
                    double* hash_seconds) {
  tw::security::AesGcmKey aes;
  if (aes.Init(key.data()) != tw::security::AesGcmKey::Status::kOk) return -1;
  tw::security::Sha256 hash;
  if (hash.Init() != tw::security::Sha256::Status::kOk) return -1;
  tw::security::FileByteSource in(package);
  tw::security::PackageReader reader(&in);
  if (!in.is_open() || !reader.ReadHeader()) return -1;
  const bool format2 = reader.format() == PackageFormat::k2;
  tw::security::ChunkRecord record;
  std::vector<std::uint8_t> ciphertext;
  std::vector<std::uint8_t> plain(tw::security::kMaxChunkSize);
  double total = 0;
  *hash_seconds = 0;
  while (reader.Next(&record, &ciphertext)) {
    const double start = Now();
    const bool opened = aes.Open(record.nonce, record.tag, ciphertext.data(), record.length,
                                 reader.AadOf(record), plain.data());
    total += Now() - start;
    if (!opened || (format2 && !reader.TakeMarker(plain[0]))) return -1;
    const std::size_t marker = format2 ? 1 : 0;
    const double hash_start = Now();
    const bool hashed = hash.Update(plain.data() + marker, record.length - marker);
    *hash_seconds += Now() - hash_start;
    if (!hashed) return -1;
  }
  std::uint8_t digest[tw::security::kSha256Size];
  if (!hash.Finish(digest)) return -1;
  return reader.problem() == tw::security::PackageReader::Problem::kNone ? total : -1;
}

// Runs this program with --peak for one package; returns the child's line.
std::string PeakOfChild(const std::wstring& package, const std::wstring& destination,
                        const std::wstring& key_hex, const std::string& sha256 = std::string()) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --peak \"" + package + L"\" \"" +
                         destination + L"\" " + key_hex + L" " +
                         std::wstring(sha256.begin(), sha256.end());
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return "pipe failed";
  UniqueKernelHandle reader(read_end), writer(write_end);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer.get();
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return "child failed to start";
  }
  UniqueKernelHandle child(process.hProcess), thread(process.hThread);
  writer.reset();
  std::string output;
  // Until the child closes its end.
  tw::ReadToEnd(reader.get(), &output);
  ::WaitForSingleObject(child.get(), INFINITE);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

int PeakMain(const wchar_t* package, const wchar_t* destination, const wchar_t* key_hex,
             const wchar_t* sha256) {
  const std::vector<std::uint8_t> key =
      tw::ParseHex(std::wstring_view(key_hex)).value_or(std::vector<std::uint8_t>());
  const std::wstring sha256_wide = sha256 != nullptr ? sha256 : L"";
  const std::string error = DecryptThroughHandler(
      package, destination, key, std::string(sha256_wide.begin(), sha256_wide.end()));
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  std::printf("peak working set %.2f MiB, peak private %.2f MiB%s%s\n",
              static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0,
              static_cast<double>(counters.PeakPagefileUsage) / 1048576.0,
              error.empty() ? "" : ", FAILED: ", error.c_str());
  return error.empty() ? 0 : 1;
}

}  // namespace

namespace {

// The best (shortest) time of each measure over the rounds.
struct Best {
  double decrypt1 = 1e30, decrypt2 = 1e30, decrypt2_sha = 1e30;
  double memory1 = 1e30, memory2 = 1e30, sha = 1e30;
  double copy1 = 1e30, copy2 = 1e30, copy1_no_flush = 1e30, copy2_no_flush = 1e30;
};

void KeepBest(double value, double* best) {
  if (value < *best) *best = value;
}

// Times one decryption through the handler; negative on failure.
double TimeDecrypt(const std::wstring& package, const std::wstring& plain,
                   const std::vector<std::uint8_t>& key, const std::string& sha256 = {}) {
  const double start = Now();
  const std::string error = DecryptThroughHandler(package, plain, key, sha256);
  const double seconds = Now() - start;
  ::DeleteFileW(plain.c_str());
  if (!error.empty()) {
    std::fprintf(stderr, "decryption failed: %s\n", error.c_str());
    return -1;
  }
  return seconds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if ((argc == 5 || argc == 6) && std::wstring(argv[1]) == L"--peak") {
    return PeakMain(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
  }
  std::uint64_t size_mib = 1024;
  int rounds = 3;
  bool usage = argc < 2 || argc % 2 != 0;
  for (int i = 2; !usage && i + 1 < argc; i += 2) {
    const std::wstring option = argv[i];
    if (option == L"--size-mib") {
      size_mib = std::wcstoull(argv[i + 1], nullptr, 10);
    } else if (option == L"--rounds") {
      rounds = static_cast<int>(std::wcstol(argv[i + 1], nullptr, 10));
    } else {
      usage = true;
    }
  }
  if (usage || size_mib == 0 || rounds < 1) {
    std::fprintf(stderr, "usage: package_benchmark FOLDER [--size-mib N] [--rounds R]\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  const std::uint64_t size = size_mib << 20;
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring package1 = folder + L"\\bench-1.vqe";
  const std::wstring package2 = folder + L"\\bench-2.vqe";
  const std::wstring small1 = folder + L"\\bench-1-16.vqe";
  const std::wstring small2 = folder + L"\\bench-2-16.vqe";
  const std::wstring plain = folder + L"\\bench.plain";
  const std::wstring copy = folder + L"\\bench.copy";

  std::vector<std::uint8_t> key(32);
  if (!tw::security::RandomBytes(key.data(), key.size())) return 1;
  const std::string key_text = tw::ToLowerHex(key.data(), key.size());
  const std::wstring key_hex(key_text.begin(), key_text.end());

  std::printf("sealing a %" PRIu64 " MiB plain file as format 1 and format 2...\n", size_mib);
  std::fflush(stdout);
  std::string sha1, sha2, small_sha1, small_sha2;
  if (!MakePackage(package1, size, key, PackageFormat::k1, &sha1) ||
      !MakePackage(package2, size, key, PackageFormat::k2, &sha2) ||
      !MakePackage(small1, 16u << 20, key, PackageFormat::k1, &small_sha1) ||
      !MakePackage(small2, 16u << 20, key, PackageFormat::k2, &small_sha2) || sha1 != sha2) {
    std::fprintf(stderr, "could not make the packages\n");
    return 1;
  }

  Best best;
  for (int round = 0; round < rounds; ++round) {
    double flush1 = 0, flush2 = 0, unused_hash = 0, hash = 0;
    double c1 = 0, m1 = 0, d1 = 0, c2 = 0, m2 = 0, d2 = 0, ds = 0;
    auto format1 = [&] {
      c1 = TimeCopy(package1, copy, &flush1);
      ::DeleteFileW(copy.c_str());
      m1 = TimeInMemory(package1, key, &unused_hash);
      d1 = TimeDecrypt(package1, plain, key);
    };
    auto format2 = [&] {
      c2 = TimeCopy(package2, copy, &flush2);
      ::DeleteFileW(copy.c_str());
      m2 = TimeInMemory(package2, key, &hash);
      d2 = TimeDecrypt(package2, plain, key);
      ds = TimeDecrypt(package2, plain, key, sha2);
    };
    // Each format goes first in every other round: what runs first in a
    // round meets the page cache and the disk in another state.
    if (round % 2 == 0) {
      format1();
      format2();
    } else {
      format2();
      format1();
    }
    if (c1 < 0 || c2 < 0 || m1 < 0 || m2 < 0 || d1 < 0 || d2 < 0 || ds < 0) {
      std::fprintf(stderr, "round %d failed\n", round);
      return 1;
    }
    std::printf(
        "round %d: format 1 decrypt %.3f s, memory %.3f s, copy %.3f s (flush %.3f s); "
        "format 2 decrypt %.3f s, memory %.3f s, copy %.3f s (flush %.3f s); "
        "format 2 + sha256 %.3f s, sha256 in memory %.3f s\n",
        round, d1, m1, c1, flush1, d2, m2, c2, flush2, ds, hash);
    std::fflush(stdout);
    KeepBest(d1, &best.decrypt1);
    KeepBest(d2, &best.decrypt2);
    KeepBest(ds, &best.decrypt2_sha);
    KeepBest(m1, &best.memory1);
    KeepBest(m2, &best.memory2);
    KeepBest(hash, &best.sha);
    KeepBest(c1, &best.copy1);
    KeepBest(c2, &best.copy2);
    KeepBest(c1 - flush1, &best.copy1_no_flush);
    KeepBest(c2 - flush2, &best.copy2_no_flush);
  }

  const double mb = static_cast<double>(size) / 1e6;
  auto line = [mb](const char* name, double seconds) {
    std::printf("  %-32s %8.1f MB/s  (%.3f s)\n", name, mb / seconds, seconds);
  };
  std::printf("\nbest of %d rounds, %" PRIu64 " MiB plain file:\n", rounds, size_mib);
  line("format 1 decryptPackage", best.decrypt1);
  line("format 2 decryptPackage", best.decrypt2);
  line("format 2 decryptPackage + sha256", best.decrypt2_sha);
  line("(a1) in-memory GCM, format 1", best.memory1);
  line("(a2) in-memory GCM, format 2", best.memory2);
  line("(h) in-memory SHA-256", best.sha);
  line("(b1) copy of format 1, flushed", best.copy1);
  line("(b2) copy of format 2, flushed", best.copy2);
  line("     copy of format 1, no flush", best.copy1_no_flush);
  line("     copy of format 2, no flush", best.copy2_no_flush);
  const double best_copy = std::min(best.copy1, best.copy2);
  const double copy_no_flush = std::min(best.copy1_no_flush, best.copy2_no_flush);
  const double ratio1 = best.decrypt1 / (best.memory1 + best_copy);
  const double ratio2 = best.decrypt2 / (best.memory2 + best_copy);
  const double ratio_sha = best.decrypt2_sha / (best.memory2 + best_copy + best.sha);
  std::printf("  (b) the faster flushed copy: %.3f s\n", best_copy);
  std::printf("  ratio format 1 decrypt / (a1 + b)           %.3f  (aim <= 1.15)\n", ratio1);
  std::printf(
      "  ratio format 2 decrypt / (a2 + b)           %.3f  (%+.1f %% against format 1;"
      " aim within 2 %%)\n",
      ratio2, (ratio2 / ratio1 - 1) * 100);
  std::printf("  ratio format 2 + sha256 / (a2 + b + h)      %.3f  (aim <= 1.1)\n", ratio_sha);
  std::printf("  ratio format 1 decrypt / (a1 + b without flush) %.3f\n",
              best.decrypt1 / (best.memory1 + copy_no_flush));

  std::printf("\npeak memory of one decryptPackage call, each in a fresh process:\n");
  struct Peak {
    const char* name;
    const std::wstring* package;
    const std::string* sha256;
  };
  const std::string none;
  const Peak peaks[] = {{"format 1, 16 MiB:", &small1, &none},
                        {"format 1, full size:", &package1, &none},
                        {"format 2 + sha256, 16 MiB:", &small2, &small_sha2},
                        {"format 2 + sha256, full size:", &package2, &sha2}};
  for (const Peak& peak : peaks) {
    std::printf("  %-30s %s\n", peak.name,
                PeakOfChild(*peak.package, plain, key_hex, *peak.sha256).c_str());
    ::DeleteFileW(plain.c_str());
  }

  for (const std::wstring* file : {&package1, &package2, &small1, &small2}) {
    ::DeleteFileW(file->c_str());
  }
  return 0;
}
