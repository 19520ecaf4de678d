#ifndef OLMET_TESTING_TEMPORARY_H_
#define OLMET_TESTING_TEMPORARY_H_

// Temporary folders and files for tests, all made under the one folder that
// the environment names (TMPDIR, or Windows' TMP and TEMP), so that parallel
// runs, and runs on machines whose /tmp is small or shared, keep apart.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#  include <unistd.h>
#endif

namespace olmet::test_support {

/// A fresh folder's path, or empty when none could be made.
inline std::string make_temporary_folder() {
  std::error_code error;
  const std::filesystem::path parent =
      std::filesystem::temp_directory_path(error);
  if (error)
    return {};
  std::string name = (parent / "olmet_test_XXXXXX").string();
#if defined(_WIN32)
  // Windows' C runtime has no mkdtemp; no other process races the tests
  // built there for these names.
  if (_mktemp_s(name.data(), name.size() + 1) != 0 ||
      !std::filesystem::create_directory(name, error))
    return {};
  return name;
#else
  return mkdtemp(name.data()) != nullptr ? name : std::string();
#endif
}

/// A fresh folder, removed with everything in it. The path is empty when the
/// folder could not be made.
class TempDir {
 public:
  TempDir() : path_(make_temporary_folder()) {}
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// An empty regular file of its own, in a folder of its own, removed with
/// the object. Ends the test program when it cannot be made: every use
/// needs the file.
class ScratchFile {
 public:
  ScratchFile() {
    if (folder_.path().empty())
      std::abort();
    path_ = folder_.path() + "/scratch";
    if (!std::ofstream(path_, std::ios::binary))
      std::abort();
  }
  /// The same, holding `text`.
  explicit ScratchFile(const std::string& text) : ScratchFile() {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  /// Everything in the file now.
  std::string contents() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

 private:
  TempDir folder_;
  std::string path_;
};

}  // namespace olmet::test_support

#endif  // OLMET_TESTING_TEMPORARY_H_
