#include "converter/stored_names.h"

#include <cstddef>
#include <vector>

namespace {

// The bytes of the UTF-8 character that `lead` starts, read from the lead
// byte alone; a byte that starts no character counts as one.
std::size_t CharacterLength(unsigned char lead) {
  if ((lead & 0x80) == 0) {
    return 1;
  }
  if ((lead & 0xe0) == 0xc0) {
    return 2;
  }
  if ((lead & 0xf0) == 0xe0) {
    return 3;
  }
  if ((lead & 0xf8) == 0xf0) {
    return 4;
  }
  return 1;
}

std::string Cut(const std::string& name, std::size_t longest) {
  if (longest == 0 || name.size() <= longest) {
    return name;
  }
  std::size_t kept = 0;
  while (kept < name.size()) {
    const std::size_t next = kept + CharacterLength(static_cast<unsigned char>(name[kept]));
    if (next > longest) {
      break;
    }
    kept = next;
  }
  return name.substr(0, kept);
}

// Only A-Z: a database whose names are UTF-8 leaves every other letter as
// it is, so that "ÄRGER" is stored as "Ärger".
std::string FoldedToLowerCase(std::string name) {
  for (char& byte : name) {
    if (byte >= 'A' && byte <= 'Z') {
      byte = static_cast<char>(byte - 'A' + 'a');
    }
  }
  return name;
}

bool KeepsEveryName(const NameRule& rule) {
  return !rule.folds_unquoted_to_lower_case && rule.longest_name == 0;
}

}  // namespace

std::string StoredQuoted(const NameRule& rule, const std::string& name) {
  return Cut(name, rule.longest_name);
}

std::string StoredUnquoted(const NameRule& rule, const std::string& name) {
  const std::string stored = StoredQuoted(rule, name);
  return rule.folds_unquoted_to_lower_case ? FoldedToLowerCase(stored) : stored;
}

NameChange ChangeOf(const std::string& from, const std::string& to) {
  NameChange change;
  change.cut = to.size() < from.size();
  change.folded = from.compare(0, to.size(), to) != 0;
  return change;
}

std::map<std::string, std::string> MatchStoredNames(const NameRule& rule,
                                                    const std::set<std::string>& unmatched,
                                                    const std::set<std::string>& to_names,
                                                    const std::set<std::string>& taken,
                                                    bool ignore_case) {
  std::map<std::string, std::string> matches;
  if (KeepsEveryName(rule) && !ignore_case) {
    return matches;
  }
  // TO name -> the FROM names that lead to it and to nothing else.
  std::map<std::string, std::vector<std::string>> claims;
  for (const std::string& from : unmatched) {
    std::set<std::string> found;
    for (const std::string& stored : {StoredQuoted(rule, from), StoredUnquoted(rule, from)}) {
      if (stored != from && to_names.contains(stored) && !taken.contains(stored)) {
        found.insert(stored);
      }
    }
    if (ignore_case) {
      const std::string folded = FoldedToLowerCase(from);
      for (const std::string& to : to_names) {
        if (to != from && !taken.contains(to) && FoldedToLowerCase(to) == folded) {
          found.insert(to);
        }
      }
    }
    if (found.size() == 1) {
      claims[*found.begin()].push_back(from);
    }
  }
  for (const auto& [to, froms] : claims) {
    if (froms.size() == 1) {
      matches[froms.front()] = to;
    }
  }
  return matches;
}
