/*
 * Works out what a completion key should insert or list for a partly typed path, and leaves the
 * showing to the caller. The text is split at its last slash, the folder is read once, and the
 * fitting entries are reduced to the beginning they share. A folder that cannot be read gives an
 * empty result, not an exception.
 */
#include "front/path_completion.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "front/usable_path.h"
#include "front/wide_text.h"

namespace {

// The list must not be empty. Bytes are compared, so the result can end inside a multibyte
// character.
std::string CommonBeginning(const std::vector<std::string>& names) {
  std::string common = names.front();
  for (const std::string& name : names) {
    const auto differ = std::mismatch(common.begin(), common.end(), name.begin(), name.end());
    common.erase(differ.first, common.end());
  }
  return common;
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // fnmatch would want a dot for this pattern and turn down a name such as README.
  if (pattern == kEveryFile) {
    return true;
  }
  return fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_CASEFOLD) == 0;
}

Completion CompletePath(const std::string& typed, std::string_view pattern,
                        const std::string& current_folder, const std::string& home) {
  // Without a slash the tilde would be looked up as a name in the current folder.
  if (typed == "~") {
    return {"/", {}};
  }
  const size_t slash = typed.rfind('/');
  // The slash stays with the folder: "/et" gives "/" and "et", whereas an empty folder part means
  // the current folder.
  const std::string folder_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  const std::string beginning = slash == std::string::npos ? typed : typed.substr(slash + 1);
  const std::string folder =
      folder_part.empty() ? current_folder : AbsolutePath(folder_part, current_folder, home);

  std::vector<std::string> folders;
  std::vector<std::string> matching_files;
  std::vector<std::string> other_files;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!name.starts_with(beginning) || (name.starts_with('.') && !beginning.starts_with('.'))) {
      continue;
    }
    // An entry whose kind cannot be found out is treated as a file.
    std::error_code kind_error;
    if (entries->is_directory(kind_error)) {
      folders.push_back(name + "/");
    } else if (MatchesPattern(name, pattern)) {
      matching_files.push_back(name);
    } else {
      other_files.push_back(name);
    }
  }

  std::vector<std::string> candidates = std::move(folders);
  const std::vector<std::string>& files = matching_files.empty() ? other_files : matching_files;
  candidates.insert(candidates.end(), files.begin(), files.end());
  if (candidates.empty()) {
    return {};
  }
  std::sort(candidates.begin(), candidates.end());

  Completion completion;
  const std::string common = WholeCharacters(CommonBeginning(candidates));
  // Typed "re" with report.sdb and report-old.sdb shares "report", so "port" is inserted. The size
  // check also keeps substr within range when trimming has shortened the shared text.
  if (common.size() > beginning.size()) {
    completion.insertion = common.substr(beginning.size());
  }
  if (completion.insertion.empty() && candidates.size() > 1) {
    completion.choices = std::move(candidates);
  }
  return completion;
}
