#include "front/conversion.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/console.h"
#include "converter/choices.h"
#include "converter/conversion.h"
#include "database/exception.h"
#include "database/script_file.h"
#include "engine/failures.h"
#include "front/answer_line.h"
#include "front/console_reporter.h"
#include "front/file_chooser.h"
#include "front/interruption.h"
#include "front/side_factory.h"
#include "front/table_list.h"

namespace {

// ---------------------------------------------------------------- answers

enum PathArgument : std::size_t { kFromArgument = 0, kToArgument = 1, kScriptArgument = 2 };

// Whether the path's prompt is asked: no argument on the command line answers it.
bool IsAsked(const CommandLine& command_line, PathArgument argument) {
  return argument >= command_line.paths.size();
}

// A path given on the command line answers its prompt; the others are asked.
std::string ChooseFile(const CommandLine& command_line, PathArgument argument,
                       const std::string& title, FileFilter filter, bool must_exist,
                       AnswerTest taken_as_written = nullptr) {
  if (argument < command_line.paths.size()) {
    return AcceptFile(command_line.paths[argument], must_exist, taken_as_written);
  }
  return PickFile(title, filter, must_exist, taken_as_written);
}

// Reads one character: on a terminal, that waits for Enter.
void WaitForEnter() {
  std::getchar();
}

// `name` as a full path, relative to the folder the tool started in.
std::string AbsoluteName(const std::string& name) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(name, error);
  return error ? name : absolute.lexically_normal().string();
}

[[noreturn]] void RefuseScript(const std::string& path, const std::string& why) {
  throw ChoiceError("The install script '" + path + "' cannot be used: " + why +
                    "; nothing was installed.");
}

// What the conversion asks of the operator, answered by the command line or
// at the prompts.
class OperatorDialogue final : public ConversionDialogue {
 public:
  explicit OperatorDialogue(const CommandLine& command_line) : command_line_(command_line) {}

  // The script is checked before anything is installed: one named on the
  // command line that is there but is a folder, no regular file or cannot
  // be read is a usage error, like an after-copy script's; one that is
  // missing, or typed at the prompt, is the file chooser's to judge, as
  // FROM is.
  std::string ChooseInstallScript() override {
    if (!IsAsked(command_line_, kScriptArgument)) {
      const std::string& given = command_line_.paths[kScriptArgument];
      struct stat info {};
      if (::stat(given.c_str(), &info) == 0) {
        if (const std::string why = ScriptFileProblem(given); !why.empty()) {
          RefuseScript(AbsoluteName(given), why);
        }
      }
    }
    std::string path =
        ChooseFile(command_line_, kScriptArgument, "SQL File to install from", kScriptFilter, true);
    if (const std::string why = ScriptFileProblem(path); !why.empty()) {
      RefuseScript(path, why);
    }
    Console::Dbg("Selected file: %s", path.c_str());
    return path;
  }

  // Only an empty line goes on: a letter typed by mistake, or a script that
  // ran out of answers, must not empty TO.
  void Confirm() override {
    Console::Ask(!command_line_.yes, "Please read the warnings above. And hit enter to continue.");
    if (command_line_.yes) {
      return;
    }
    const std::optional<std::string> answer = ReadAnswerLine(stdin);
    if (!answer || !answer->empty()) {
      throw std::runtime_error("Conversion cancelled: nothing was deleted.");
    }
  }

  void Succeeded() override { Console::Out("Database copy successful!"); }

 private:
  const CommandLine& command_line_;
};

ConversionRequest RequestOf(const CommandLine& command_line) {
  ConversionRequest request;
  request.choices = {command_line.table_renames, command_line.column_renames,
                     command_line.kept_tables, command_line.column_settings,
                     command_line.after_copy};
  request.dry_run = command_line.dry_run;
  if (!IsAsked(command_line, kScriptArgument)) {
    request.named_script = command_line.paths[kScriptArgument];
  }
  return request;
}

// The dialogue's choice of FROM and TO; the conversion does the rest.
void Convert(const CommandLine& command_line) {
  const SideSettings settings{command_line.dry_run, Interruption::Watch()};
  Console::Ask(IsAsked(command_line, kFromArgument),
               "Please select the SQLite database file to copy FROM:");
  const std::unique_ptr<SourceSide> from = MakeSourceSide(
      ChooseFile(command_line, kFromArgument, "Database to copy FROM", kDatabaseFilter, true),
      settings);
  Console::Dbg("Selected %s: %s", from->Noun(), from->Shown().c_str());
  Console::PlainLine("");

  Console::Ask(IsAsked(command_line, kToArgument),
               "Please select the SQLite database file to copy TO:  (doesn't have to exist)");
  Console::Wrn("Any information (accounts, characters etc.) in this database will be DELETED");
  const std::unique_ptr<TargetSide> to =
      MakeTargetSide(ChooseFile(command_line, kToArgument, "Database to copy TO", kDatabaseFilter,
                                false, &NamesAServer),
                     settings);
  Console::Dbg("Selected %s: %s", to->Noun(), to->Shown().c_str());
  Console::PlainLine("");

  OperatorDialogue dialogue(command_line);
  ConsoleReporter reporter;
  RunConversion(*from, *to, RequestOf(command_line), dialogue, reporter, settings.signals);
}

void ReportFailure(const char* headline, const std::string& detail) {
  Console::PlainLine("");
  Console::PlainLine("-----");
  Console::Err("%s", headline);
  std::size_t start = 0;
  for (std::size_t end; (end = detail.find('\n', start)) != std::string::npos; start = end + 1) {
    Console::Err("%s", detail.substr(start, end - start).c_str());
  }
  Console::Err("%s", detail.substr(start).c_str());
}

int RunGuarded(const CommandLine& command_line) {
  try {
    Convert(command_line);
    return kExitConverted;
  } catch (const CommitOutcomeUnknown& error) {
    // Whatever stopped the run, only the server knows what TO holds now.
    ReportFailure("Something went wrong! (Database error)", error.message());
  } catch (const Database_Exception& error) {
    if (Interruption::Requested()) {
      Console::PlainLine("");
      Console::Err("Interrupted: nothing was written; the TO database holds what it held before.");
      return kExitInterrupted;
    }
    ReportFailure("Something went wrong! (Database error)", error.message());
  } catch (const ChoiceError& error) {
    ReportFailure("Something went wrong!", error.what());
    return kExitUsage;
  } catch (const std::exception& error) {
    ReportFailure("Something went wrong!", error.what());
  }
  return kExitFailed;
}

}  // namespace

int RunDialogue(const CommandLine& command_line) {
  Console::PlainLine(
      ("~ VARNOK Database Conversion/Upgrade Tool " + std::string(kProgramVersion) + " ~").c_str());
  Console::PlainLine("Carries an old database into a new schema, row by row.");
  Console::PlainLine("");

  const int status = RunGuarded(command_line);
  if (status == kExitInterrupted) {
    return status;
  }

  Console::PlainLine("");
  // -y answers the closing wait too; a line that waits for nothing would
  // only fill a log.
  if (!command_line.yes) {
    Console::Ask(true, "Press enter to end program . . .");
    WaitForEnter();
  }
  if (command_line.dry_run) {
    Console::Out("Dry run: nothing was written.");
  }
  return status;
}

int ListTablesOf(const std::string& path) {
  return ListTables(path, &ReadTablesOfFile);
}
