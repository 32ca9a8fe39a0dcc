// A FROM name as TO's database stores it (NameRule): an application whose
// SQLite schema says `CREATE TABLE Job (JobId ...)` and whose schema for the
// other database says the same without quotes has its table stored there
// as `job`, `jobid`; a name longer than the database keeps is stored cut
// short. These are the names a FROM table or column is looked for under in
// TO when TO lacks it as it is spelt.

#ifndef VARNOK_CONVERTER_STORED_NAMES_H_
#define VARNOK_CONVERTER_STORED_NAMES_H_

#include <map>
#include <set>
#include <string>

#include "engine/schema.h"

// The name `rule`'s database stores for `name` written in quotes: all of
// it, or its longest start of at most rule.longest_name bytes that ends
// where a UTF-8 character ends.
std::string StoredQuoted(const NameRule& rule, const std::string& name);
// ... and for `name` written without quotes: the same, its letters A-Z in
// lower case when the rule folds them.
std::string StoredUnquoted(const NameRule& rule, const std::string& name);

// What the database did to FROM name `from` to store it as `to`, one of
// the two stored names above.
struct NameChange {
  bool folded = false;
  bool cut = false;
};
NameChange ChangeOf(const std::string& from, const std::string& to);

// FROM name -> the TO name it is stored as, for each of `unmatched` (FROM
// names that `to_names` lacks as they are) whose two stored names lead to
// exactly one of `to_names` that is not in `taken` (TO names that other
// FROM names already fill, as they are or by the operator's choice), when
// no other name of `unmatched` leads there too. Two FROM names that would
// share one TO name, or one that could be either of two, match nothing:
// which one was meant is the operator's to say. Where the database finds
// these names whatever their letter case (`ignore_case`), a TO name that
// differs from a FROM name only in the case of its ASCII letters leads
// there too.
std::map<std::string, std::string> MatchStoredNames(const NameRule& rule,
                                                    const std::set<std::string>& unmatched,
                                                    const std::set<std::string>& to_names,
                                                    const std::set<std::string>& taken,
                                                    bool ignore_case = false);

#endif  // VARNOK_CONVERTER_STORED_NAMES_H_
