/*
 * Builds the settings of a run by writing several layers over one RunOptions: the config file's
 * text, then the environment variables, then the flags, so the layer applied last wins. The config
 * file and environment passes find an option in the table and hand its text to ApplyOption,
 * prefixing a refusal with the file or variable it came from. LoadOptionLayers stops at the first
 * refusal, and LoadRunOptions then adds the checks that only a real run needs. The config file is
 * not opened by the loader: its text, or the reason it could not be read, arrives in
 * SettingsInput, which ReadConfigFile can supply beforehand.
 */
#include "settings/Options.h"

#include "export/ExportSet.h"
#include "settings/OptionTable.h"
#include "util/RegularFile.h"

// Declared at global scope because inside namespace run it would name a different variable and not
// the C library's.
extern char** environ;

namespace run {
namespace {

// Both ends are inclusive, hence the + 1: for " a b\r" b is 1 and e is 3, giving the three
// characters "a b". Having \r in the set is what lets callers split at \n alone and still accept
// CR LF files.
std::string Strip(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  const std::size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The test for an empty configKey matters: a line such as "= x" yields an empty key, which would
// otherwise match the first option that has no config key. The pointer returned points into the
// table.
const Option* OptionOfConfigKey(std::string_view key) {
  for (const Option& o : RunOptionTable())
    if (!o.configKey.empty() && o.configKey == key) return &o;
  return nullptr;
}

// The weakest layer. A list given several times in the file adds up.
std::optional<SettingsError> ApplyConfig(const std::string& text, const std::filesystem::path& file,
                                         RunOptions& options, std::vector<std::string>& warnings,
                                         FileReader readFile) {
  std::vector<std::string> unknown;
  std::string_view rest = text;
  // The number counts blank and comment lines too, so it agrees with what an editor shows. A last
  // line without a newline is still handled, as substr takes the rest when end is npos.
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string line = Strip(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // Named by its number only: a malformed line may well be a password
      // written as "password: ...", and a warning must never show it.
      unknown.push_back("line " + std::to_string(number));
      continue;
    }
    const std::string key = Strip(line.substr(0, eq)), value = Strip(line.substr(eq + 1));
    // Caught ahead of the table look-up, so the value reaches neither the options nor the warning.
    // Loading goes on with the next line.
    if (key == "password") {
      warnings.push_back(
          "the config file " + file.string() +
          " holds a password, which harvester never reads from there; use password-file");
      continue;
    }
    const Option* option = OptionOfConfigKey(key);
    if (!option) {
      unknown.push_back(key);
      continue;
    }
    if (auto refusal = ApplyOption(*option, value, options, readFile))
      return SettingsError{file.string() + ": " + *refusal};
  }
  if (!unknown.empty()) {
    std::string names;
    for (const std::string& u : unknown) names += (names.empty() ? "" : ", ") + u;
    warnings.push_back("the config file " + file.string() + " has unknown keys, ignored: " + names);
  }
  return std::nullopt;
}

// Over the config file; an empty variable leaves the file's value in force.
std::optional<SettingsError> ApplyEnvironment(const Environment& environment, RunOptions& options,
                                              FileReader readFile) {
  for (const Option& o : RunOptionTable()) {
    if (o.variable.empty()) continue;
    const auto it = environment.find(std::string(o.variable));
    // This skip has to come before clearList, or an empty variable would wipe the list the config
    // file gave.
    if (it == environment.end() || it->second.empty()) continue;
    // A variable holds one value, which replaces the file's list.
    if (o.clearList) o.clearList(options);
    if (auto refusal = ApplyOption(o, it->second, options, readFile))
      return SettingsError{std::string(o.variable) + ": " + *refusal};
  }
  return std::nullopt;
}

// "no site address: give --site URL (or HARVESTER_SITE, or site = in FILE)"
std::string Missing(const Option& o, const std::filesystem::path& config) {
  // Expects an option that has an argument, a variable and a config key, as all three are put into
  // the sentence unconditionally.
  std::string text = "no " + std::string(o.required) + ": give " + std::string(o.flag) + " " +
                     std::string(o.argument);
  text += " (or " + std::string(o.variable) + ", or " + std::string(o.configKey) + " = in " +
          config.string() + ")";
  return text;
}

// What a run needs beyond well-formed values.
std::optional<SettingsError> CheckForRun(const std::filesystem::path& config, RunOptions& o,
                                         std::vector<std::string>& warnings) {
  // Runs on the merged options, so a clash is found even when one side came from the config file
  // and the other from a flag.
  if (!o.browserEndpoint.empty() && !o.browser.empty()) {
    return SettingsError{
        "both a browser binary (--browser, HARVESTER_BROWSER or browser =) and a browser endpoint "
        "(--browser-endpoint, HARVESTER_BROWSER_ENDPOINT or browser-endpoint =) are set; a run "
        "either starts its own browser or uses one elsewhere: drop one of them"};
  }
  if (!o.webdriver.empty() && (!o.browserEndpoint.empty() || !o.browser.empty())) {
    return SettingsError{
        "a WebDriver server (--webdriver) lends the browsers itself: drop --browser and "
        "--browser-endpoint, or drop --webdriver"};
  }
  // FindOption's result is dereferenced unchecked, so the run table must keep an entry for
  // "--site", and likewise for "--user" below.
  if (o.site.empty())
    return SettingsError{Missing(*FindOption(RunOptionTable(), "--site"), config)};
  if (o.site.back() != '/') {
    warnings.push_back("the site address " + o.site + " did not end in \"/\"; using " + o.site +
                       "/");
    o.site += '/';
  }
  if (o.user.empty())
    return SettingsError{Missing(*FindOption(RunOptionTable(), "--user"), config)};
  if (o.resume && o.discardUnfinished) {
    return SettingsError{
        "--resume goes on with the run that did not finish, --discard-unfinished throws it away: "
        "give one of them"};
  }
  // Filled in only here, so options from LoadOptionLayers alone still show an empty list when no
  // keyword was given.
  if (o.keywords.empty()) o.keywords.emplace_back(kDefaultKeyword);
  return std::nullopt;
}

}  // namespace

// The error text leaves out the file's name, so a caller puts it in front, as ReadConfigFile does.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file, std::string& error) {
  util::RegularFileRead read = util::ReadRegularFile(file, kMaxSettingsFileBytes);
  if (read.problem != util::RegularFileRead::Problem::kNone) {
    error = util::Described(read, kMaxSettingsFileBytes);
    return std::nullopt;
  }
  // A member of a local is not moved implicitly on return; without std::move the content, up to 16
  // MB, would be copied.
  return std::move(read.content);
}

std::vector<std::string> ParseKeywordList(std::string_view content, std::string& problem) {
  // Strip does not count the byte-order mark as space, so left in place it would stick to the
  // first keyword or hide a leading "#".
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  std::vector<std::string> keywords;
  // The NUL and UTF-8 checks see each raw line before blank and comment lines are skipped, so a
  // bad byte in a comment refuses the file as well. An empty result is therefore ambiguous by
  // itself: `problem` is set only on refusal. Duplicate keywords are kept, in file order.
  for (int number = 1; !content.empty(); ++number) {
    const std::size_t end = content.find('\n');
    const std::string_view raw = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    // Searched as it stands, such a line would find nothing, and a run
    // resumed with the file saved again would be another run's.
    if (raw.find('\0') != std::string_view::npos) {
      problem = "line " + std::to_string(number) + " holds a NUL byte: is it a text file?";
      return {};
    }
    if (!text::IsUtf8(raw)) {
      problem = "line " + std::to_string(number) +
                " is not UTF-8 (a file saved as CP949 or EUC-KR?): save the file as UTF-8";
      return {};
    }
    const std::string line = Strip(raw);
    if (line.empty() || line[0] == '#') continue;
    keywords.push_back(line);
  }
  return keywords;
}

// The options part follows the table by itself; the text on exports and exit statuses is written
// by hand and must be changed along with the behaviour it describes.
std::string RunUsage() {
  return "usage: harvester run --site URL --user ID --keyword TEXT [--keyword TEXT ...] [options]\n"
         "\nRuns the search unattended without a window and exits when the run rests. Several\n"
         "keywords are searched one after another after one login; their rows all go to "
         "Result.txt,\n"
         "their snapshots to one folder per keyword.\n\noptions:\n" +
         OptionHelp(RunOptionTable(), true) +
         "\nFlags win over the environment, which wins over the config file\n"
         "$XDG_CONFIG_HOME/harvester/harvester.conf (lines \"key = value\").\n"
         "The password comes from HARVESTER_PASSWORD, else from the password file, else from a "
         "masked\n"
         "prompt on the terminal; never from a flag: it would show in the process list.\n"
         "\nexports: --export replaces the file at the start of the run and adds each saved row "
         "as it is\n"
         "written to Result.txt. CSV: one field per cell. JSON Lines: keyword, page (counted per\n"
         "keyword), table (its place among the page's tables), fields and the snapshot of its "
         "table;\n"
         "a table's rows are written once its snapshot is, so a crash loses at most that table's "
         "rows.\n"
         "\nexit status: 0 done; 1 an error ended the run; 2 bad settings; 3 no browser; 4 the "
         "site's\n"
         "home page did not show; 5 rested before any result page (e.g. a wrong account); 6 rows "
         "could\n"
         "not be written; 7 a batch whose keywords did not all succeed, nor all fail with one "
         "status\n"
         "(each keyword's status is in its summary line).\n";
}

// An empty XDG_CONFIG_HOME counts as unset. With neither variable present the result is
// "/.config/harvester/harvester.conf".
std::filesystem::path ConfigFilePath(const Environment& env) {
  auto it = env.find("XDG_CONFIG_HOME");
  if (it != env.end() && !it->second.empty())
    return std::filesystem::path(it->second) / "harvester/harvester.conf";
  it = env.find("HOME");
  std::filesystem::path home = it != env.end() ? it->second : "/";
  return home / ".config/harvester/harvester.conf";
}

std::optional<std::string> ReadConfigFile(const Environment& environment, std::string& problem) {
  const std::filesystem::path file = ConfigFilePath(environment);
  std::error_code ec;
  // The error_code overload keeps a failed look-up from throwing; it returns false then too, which
  // leaves `problem` untouched.
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  std::string error;
  std::optional<std::string> text = ReadWholeFile(file, error);
  if (!text) problem = "the config file " + file.string() + " " + error;
  return text;
}

LoadedSettings LoadRunOptions(const SettingsInput& input) {
  LoadedSettings out = LoadOptionLayers(input);
  // Help returns before the check for a site and a user, so it works with nothing configured. A
  // refusal from the layers is still reported, even with help set.
  if (out.error || out.options.help) return out;
  if (auto e = CheckForRun(ConfigFilePath(input.environment), out.options, out.warnings))
    out.error = std::move(*e);
  return out;
}

LoadedSettings LoadOptionLayers(const SettingsInput& input) {
  LoadedSettings out;
  RunOptions& o = out.options;
  // Moves `out` away, so each caller must return at once and not touch `out` or `o` afterwards.
  // The result keeps the warnings gathered so far.
  const auto fail = [&out](SettingsError error) {
    out.error = std::move(error);
    return std::move(out);
  };
  // Refused before anything else, wherever it stands, and never repeated.
  for (const std::string& arg : input.args) {
    // The "=" in the prefix is what lets "--password-file" through.
    if (arg == "--password" || arg.starts_with("--password="))
      return fail(SettingsError{
          "the password is never taken from the command line (it would show in the process "
          "list); use HARVESTER_PASSWORD, --password-file FILE or the prompt"});
  }
  const std::filesystem::path config = ConfigFilePath(input.environment);
  if (!input.configProblem.empty()) return fail(SettingsError{input.configProblem});
  if (input.configText) {
    if (auto e = ApplyConfig(*input.configText, config, o, out.warnings, input.readFile))
      return fail(*e);
  }
  if (auto e = ApplyEnvironment(input.environment, o, input.readFile)) return fail(*e);
  const FlagSet flags{RunOptionTable(), "harvester run", "option"};
  if (auto e = ApplyFlags(input.args, flags, o, input.readFile)) return fail(*e);
  // Checked only after the last layer, because a later layer may have replaced an earlier one's
  // list.
  if (std::string e = exports::CheckExportFiles(o.exports); !e.empty())
    return fail(SettingsError{e});
  if (std::string e = exports::CheckExportFiles(o.exportNew, "--export-new"); !e.empty())
    return fail(SettingsError{e});
  if (std::string e = exports::CheckExportFiles(o.exportGone, "--export-gone"); !e.empty())
    return fail(SettingsError{e});
  return out;
}

Environment CurrentEnvironment() {
  Environment env;
  // Copes with a null environ. An entry without "=" is skipped, and only the first "=" splits:
  // "A=b=c" gives A the value "b=c".
  for (char** e = environ; e && *e; ++e) {
    const std::string kv = *e;
    const std::size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

std::filesystem::path SnapshotRootOf(const RunOptions& options) {
  return options.snapshotDir.empty() ? DefaultSnapshotRoot() : options.snapshotDir;
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  // On Linux this link leads to the running executable however it was started; if it cannot be
  // read, the current folder stands in.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::filesystem::path DefaultSnapshotRoot(const std::filesystem::path& programFolder,
                                          const std::filesystem::path& currentFolder) {
  // Normalising works on the text alone and never touches the disk. "/usr/bin/" has an empty
  // filename, so its parent's is taken, again "bin"; "/opt/x/../bin" becomes "/opt/bin" and
  // matches too. The folder returned is the one passed in, not the normalised form.
  const std::filesystem::path folder = programFolder.lexically_normal();
  const std::filesystem::path name =
      folder.has_filename() ? folder.filename() : folder.parent_path().filename();
  return name == "bin" ? currentFolder : programFolder;
}

std::filesystem::path DefaultSnapshotRoot() {
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  // A current folder that cannot be determined becomes ".", so the result is still a usable
  // relative path.
  if (ec) current = ".";
  return DefaultSnapshotRoot(ProgramFolder(), current);
}

}  // namespace run
