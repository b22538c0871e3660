/*
 * Keeps the wording of the command line's help in compile-time tables and prints it as text filled
 * to a fixed width. Small tables of options and examples come first, because the command entries
 * further down hold spans that point into them; those entries are gathered in one array, which the
 * lookup and the help writers walk. A help writer prints a label, tells the filler which column it
 * has reached and lets it wrap the rest, while text of several paragraphs is first split at its
 * newlines. The tables are constants with static storage, so the spans, views and pointers handed
 * out stay valid for the whole run, and no call has to come before another.
 */
#include "help.h"

#include <array>
#include <sstream>
#include <string>

namespace kivpak::cli {
namespace {

// Counts the indent as well as the words, and a line may fill it exactly: only a word that would
// end in column 80 or later is moved down.
constexpr std::size_t kWidth = 79;

// The same entry closes the option table of each command, so a change here shows in each command's
// help. It has to be defined before those tables, since they copy it while being initialised.
constexpr optionHelp kHelpOption{"--help", 'h', "", "Print this command's help and exit."};

// These entries stand apart from kHelpOption because --help means something wider here: it also
// points at the help of single commands. Only the program help prints this table, with a fixed
// text column that must stay wider than its longest label.
constexpr std::array kProgramOptions{
    optionHelp{"--help", 'h', "", "print this help; after a command, that command's help"},
    optionHelp{"--version", 'V', "", "print the version, the copyright and the licence"},
};

// Adjacent literals are joined with nothing between them, so each fragment has to carry its own
// space at the seam or two words run together. The entry for --salvage is list's own rather than
// kSalvageOption, because list promises only a sound header and data that lies in the file,
// whereas the shared text promises data that decodes.
constexpr std::array kListOptions{
    optionHelp{"--json", 0, "",
               "Print the scanned backup as one JSON object instead of a table: \"entries\" "
               "(each with \"name\", \"offset\", \"length\", \"mtime\" and \"checksum\"), "
               "\"bytes\", \"compression\", \"encrypted\" and \"totalSize\"."},
    optionHelp{"--salvage", 0, "",
               "List what can be read of a damaged backup instead of refusing it: every member "
               "whose header is sound and whose data lies in the file. Each damage is named on "
               "standard error, as \"lost PATH: REASON\" or \"damaged bytes FIRST to LAST: "
               "REASON\", and the exit status is then 1. With --json the object also has "
               "\"damage\": each with \"offset\", \"length\", \"reason\" and, where known, "
               "\"name\"."},
    kHelpOption,
};
// The first example of a command has a second use: writeProgramHelp prints it alone, without its
// explanation, as that command's sample. Keep the plainest call in front; here that is the one
// without options.
constexpr std::array kListExamples{
    exampleHelp{"kivpak list site.kivpak", "Show what the backup holds."},
    exampleHelp{"kivpak list --json site.kivpak > members.json",
                "Keep the member list for a script."},
    exampleHelp{"kivpak list --salvage site.kivpak",
                "See which members a damaged backup still holds."},
};

// Shared by extract and test: the same salvage, with or without files.
constexpr optionHelp kSalvageOption{
    "--salvage", 0, "",
    "Recover what can be read of a damaged backup instead of refusing it: every member whose "
    "header is sound and whose data decodes. Each loss is named on standard error, as \"lost "
    "PATH: REASON\" or \"damaged bytes FIRST to LAST: REASON\", and the summary counts the "
    "members and bytes lost. The exit status is 0 only for a sound backup."};
// Listed for mount too, next to mount's own --salvage entry, so the wording has to suit a command
// that writes no files as well as extract and test.
constexpr optionHelp kCompressionOption{
    "--compression", 0, "NAME",
    "With --salvage: read the members as none, zlib, gzip, bzip2 or deflate data. Needed when "
    "the damage comes before the backup's package.json, which names its compression, or that "
    "file does not parse."};

// Shared by extract and diff.
constexpr optionHelp kExcludeOption{
    "--exclude", 0, "PATTERN",
    "Leave out the members whose paths PATTERN matches, in the patterns' language; may be "
    "given more than once."};

// Shared by extract, test and diff; the result object's figures are named
// in each command's text.
constexpr optionHelp kProgressOption{
    "--progress", 0, "MODE",
    "How progress shows on standard error: auto (the default) draws the progress line on a "
    "terminal only; none draws nothing, as --quiet does, and leaves messages and the summary "
    "as they are; json makes standard error carry only JSON objects, one a line, for a "
    "program to follow, while standard output stays as it is. Progress comes at most four "
    "times a second as {\"done\": N, \"total\": N, \"bytes\": N, \"totalBytes\": N, "
    "\"rate\": N, \"secondsLeft\": N, \"current\": NAME}: the members done and in all, the "
    "backup's stored "
    "bytes read and in all, bytes a second over the last seconds and the seconds left at that "
    "rate (each null while unknown), and the member being read, named as list --json names "
    "it (\"\" before the first). Each message comes as {\"error\": TEXT} when the command fails "
    "for it, otherwise "
    "{\"warning\": TEXT}, TEXT being the line the other modes print, without \"kivpak: \" (a "
    "usage error's hint is left out). The last object is {\"result\": WORD, \"exit\": "
    "STATUS, ...} with the summary's figures after those two: WORD is \"ok\", \"failed\" or "
    "\"cancelled\" and "
    "STATUS the exit status. With --quiet no progress comes; the result still does."};

// The order here is the order of the printed help. Each text is a single paragraph: writeFilled
// treats a newline like any other white space, so "\n" inside an option's text would not start a
// new one. Two facts are repeated elsewhere and have to be changed together: the range 1 to 256
// for --jobs also stands in the tables of test, diff and mount, and --compare defaults to quick
// here but to content in diff.
constexpr std::array kExtractOptions{
    optionHelp{"--ignore-case", 0, "",
               "Let patterns match paths whatever the case of their letters."},
    optionHelp{"--overwrite", 0, "WHEN",
               "Let DEST hold files already, as a live site or a restore that was cut short "
               "does. For each member whose file is there, WHEN decides: never (the file stays: "
               "only what is missing is written), if-changed (written unless the file already "
               "matches: the same time to the second and, where the backup records it, the "
               "same size), if-newer (written when the member's time is later than the "
               "file's) or always. A link or special file there is replaced, never followed, "
               "except under never. Each file goes into place in one step, keeping the "
               "permissions (never set-user-ID or set-group-ID) and the owner and group of the "
               "file it replaces; nothing the backup does not name is removed. When any file "
               "is replaced, every file is written first and none is renamed into place until "
               "all are: a damaged member, a full disk or a stop before then leaves the site "
               "as it was (\"nothing was changed\"), and the restore needs room for a new copy "
               "of each file it replaces. A file the site makes or changes meanwhile is judged "
               "by WHEN again, just before its rename. The backup's own package.json, "
               "multisite.json and *.sql files at its root are left out unless a pattern names "
               "them. Where a file, link or special file stands where the backup needs a "
               "folder, or a folder where it needs a file, nothing is written and each clash "
               "is named; so are files whose owner or group the restore could not keep, run "
               "as neither root nor their owner."},
    optionHelp{"--no-same-owner", 0, "",
               "With --overwrite: replace files owned by another user all the same; they become "
               "the restoring user's (and keep their group where the user is a member of it). "
               "The summary counts them."},
    optionHelp{"--compare", 0, "MODE",
               "With --overwrite if-changed: content decodes each member and compares its bytes "
               "with the file instead; equal files are not rewritten, only given the member's "
               "time. quick is the default."},
    optionHelp{"--dry-run", 'n', "",
               "Write nothing; print one line for each file the backup would write, \"new\", "
               "\"replace\", \"unchanged\" or \"keep\" and its path, then \"left-out\" and the "
               "path of each root file left out, then each clash as an error."},
    kExcludeOption,
    optionHelp{"--jobs", 'j', "N",
               "Decode up to N members at once, from 1 to 256 (default: one for each "
               "processor), and a large bzip2 member block by block on N threads. Files still "
               "go into place in archive order."},
    optionHelp{"--flush-each", 0, "",
               "Flush each file to the device on its own before it goes into place, as the "
               "window does, instead of a group of files with one flush."},
    optionHelp{"--quiet", 'q', "", "Show no progress and no summary; only errors are printed."},
    kProgressOption,
    kSalvageOption,
    kCompressionOption,
    kHelpOption,
};
// Commands are printed as they stand, never wrapped, so that they can be copied; the --dry-run one
// is 119 characters long and runs past the 79 columns. The single quotes around patterns matter:
// without them the shell could expand '*.PHP' against the current folder before kivpak sees it.
constexpr std::array kExtractExamples{
    exampleHelp{"kivpak extract site.kivpak", "Extract everything into site-extracted beside it."},
    exampleHelp{"kivpak extract site.kivpak /srv/restore 'wp-content/themes/**'",
                "Extract only the themes into /srv/restore."},
    exampleHelp{"kivpak extract --ignore-case site.kivpak out '*.PHP'",
                "Extract the PHP files at the top, whatever their case."},
    exampleHelp{"kivpak extract --jobs 2 --quiet site.kivpak out",
                "Decode two members at once and print nothing unless something fails."},
    exampleHelp{"kivpak extract --flush-each site.kivpak out",
                "Flush each file on its own, as the window does: slower, the same result."},
    exampleHelp{"kivpak extract --salvage site.kivpak out",
                "Get back every intact file of a backup whose download was cut short."},
    exampleHelp{"kivpak extract --salvage --compression gzip site.kivpak out",
                "The same for a backup damaged at its start, which named gzip."},
    exampleHelp{"kivpak extract --overwrite never site.kivpak /srv/restore",
                "Go on with a restore that was cut short: only the missing files are written."},
    exampleHelp{"kivpak extract --overwrite if-changed site.kivpak /var/www/html "
                "'wp-content/uploads/**'",
                "Put the uploads back into the live site, writing only the files that changed."},
    exampleHelp{"kivpak extract --dry-run --overwrite if-newer --exclude 'wp-content/cache/**' "
                "site.kivpak /var/www/html 'wp-content/**'",
                "See what a restore of wp-content would write, leaving the cache out."},
    exampleHelp{"kivpak extract --overwrite if-changed --compare content site.kivpak "
                "/var/www/html 'wp-content/themes'",
                "Put the themes back, comparing bytes rather than sizes and times."},
    exampleHelp{"kivpak extract --overwrite always --no-same-owner site.kivpak ~/public_html",
                "Restore a site whose files another user owns; they become yours."},
    exampleHelp{"kivpak extract --progress json site.kivpak out 2> progress.jsonl",
                "Let a program follow the extraction: one JSON object a line, the outcome "
                "last."},
};

// With --help as its only option, the widest label is "-h, --help", 10 characters, so the option
// text of this command starts at column 14.
constexpr std::array kCatOptions{kHelpOption};
// Both examples depend on the member's bytes going to standard output, one into a pipe and one
// into a file. The piped one comes first and so is also the sample in the program help.
constexpr std::array kCatExamples{
    exampleHelp{"kivpak cat site.kivpak database.sql | mysql wordpress",
                "Load the database dump into a database without writing it to disk."},
    exampleHelp{"kivpak cat site.kivpak wp-config.php > wp-config.php", "Take one file back."},
};

// The --jobs text leaves out extract's sentence about files going into place in archive order,
// because test writes none. Entries that are word for word the same come from the shared
// constants, apart from --quiet, which is spelled out both here and in extract and has to be
// edited twice.
constexpr std::array kTestOptions{
    optionHelp{"--jobs", 'j', "N",
               "Decode up to N members at once, from 1 to 256 (default: one for each "
               "processor), and a large bzip2 member block by block on N threads."},
    optionHelp{"--quiet", 'q', "", "Show no progress and no summary; only errors are printed."},
    kProgressOption,
    kSalvageOption,
    kCompressionOption,
    kHelpOption,
};
// The first two rely on the exit status: 0 runs what follows "&&", anything else what follows
// "||". In the last one the order of the redirections counts: "2>&1" first sends standard error
// into the pipe, and only then is standard output dropped. The other way round, both would go to
// /dev/null and tail would get nothing. "tail -n 1" works because the result object is the last
// line.
constexpr std::array kTestExamples{
    exampleHelp{"kivpak test site.kivpak && echo sound", "Check a backup before a migration."},
    exampleHelp{"kivpak test --quiet site.kivpak || echo damaged",
                "Print nothing unless a member fails."},
    exampleHelp{"kivpak test --jobs 1 site.kivpak", "Decode one member at a time."},
    exampleHelp{"kivpak test --salvage --compression bzip2 site.kivpak",
                "Count what a backup damaged at its start still holds."},
    exampleHelp{"kivpak test --progress json site.kivpak 2>&1 >/dev/null | tail -n 1",
                "Keep only the JSON result object of the check, for a script."},
};

// Here --compare defaults to content, the reverse of extract, where quick is the default, so the
// two entries cannot share one constant. The --jobs text also stops short of extract's: it speaks
// of members only, not of splitting a large bzip2 member into blocks.
constexpr std::array kDiffOptions{
    optionHelp{"--extra", 0, "",
               "Then list, sorted, every file or link under DIR that no member names (among the "
               "paths the patterns select, when patterns are given), as \"extra PATH\"."},
    optionHelp{"--compare", 0, "MODE",
               "content (the default) decodes each member and compares its bytes with the "
               "file; quick compares only the size, where the backup records it, and the "
               "time."},
    kExcludeOption,
    optionHelp{"--ignore-case", 0, "",
               "Let patterns match paths whatever the case of their letters."},
    optionHelp{"--json", 0, "",
               "Print one JSON array instead of lines: each difference as an object with "
               "\"name\" and \"difference\"."},
    optionHelp{"--jobs", 'j', "N",
               "Decode up to N members at once, from 1 to 256 (default: one for each "
               "processor)."},
    kProgressOption,
    kHelpOption,
};
// The last example redirects standard output and still needs --progress none, because the progress
// line goes to standard error and would go on being drawn on the terminal.
constexpr std::array kDiffExamples{
    exampleHelp{"kivpak diff site.kivpak /var/www/html",
                "See which files of the live site differ from the backup."},
    exampleHelp{"kivpak diff --extra site.kivpak /var/www/html 'wp-content/uploads/**'",
                "Find files planted among the uploads since the backup was made."},
    exampleHelp{"kivpak diff --compare quick --json site.kivpak /var/www/html > changes.json",
                "Compare sizes and times only, for a script."},
    exampleHelp{"kivpak diff --jobs 2 --exclude 'wp-content/cache' site.kivpak /var/www/html",
                "Decode two members at once and leave the cache out."},
    exampleHelp{"kivpak diff --ignore-case site.kivpak /var/www/html '*.PHP'",
                "Compare the PHP files at the top, whatever their case."},
    exampleHelp{"kivpak diff --progress none site.kivpak /var/www/html > changes.txt",
                "Compare without the progress line, even on a terminal."},
};

// mount and unmount: a backup as a read-only folder.
constexpr std::array kMountOptions{
    optionHelp{"--foreground", 0, "",
               "Serve the view from this process until it is unmounted, instead of returning "
               "once it is ready; Ctrl-C then unmounts it."},
    optionHelp{"--jobs", 'j', "N",
               "Index up to N members at once on the first mount of a backup, and decode up "
               "to N files at once ahead of a program reading the whole view, from 1 to 256 "
               "(default: one for each processor)."},
    optionHelp{"--salvage", 0, "",
               "Mount what a salvage of a damaged backup would recover, and nothing else: every "
               "member whose header is sound and whose data decodes. Each loss is named on "
               "standard error, as \"lost PATH: REASON\" or \"damaged bytes FIRST to LAST: "
               "REASON\"."},
    kCompressionOption,
    kHelpOption,
};
// Not each line starts with "kivpak mount": the second runs the system's diff on the mounted
// folder, and the last one unmounts. The first must be a mount call, since the program help shows
// it as the sample for this command.
constexpr std::array kMountExamples{
    exampleHelp{"kivpak mount site.kivpak /mnt/site && grep -r DB_NAME /mnt/site",
                "Look into the backup without extracting it."},
    exampleHelp{"diff -r /mnt/site /srv/www/site", "Compare the backup with a live site."},
    exampleHelp{"kivpak mount --foreground site.kivpak /mnt/site", "Serve the view until Ctrl-C."},
    exampleHelp{"kivpak mount --jobs 2 site.kivpak /mnt/site",
                "Index two members at once on the first mount."},
    exampleHelp{"kivpak mount --salvage --compression zlib site.kivpak /mnt/site",
                "Browse what a backup damaged at its start still holds."},
    exampleHelp{"kivpak unmount /mnt/site", "End the view and its process."},
};
// One long text for one option: "    --force" makes a label of 11 characters, so the text fills
// the columns from 15 on.
constexpr std::array kUnmountOptions{
    optionHelp{"--force", 0, "",
               "End the view at once, even while it is in use or has stopped answering: its "
               "FUSE connection is aborted, so that every program waiting on it gets an error "
               "(\"Transport endpoint is not connected\"), as does every later read of a file "
               "held open, and the view is detached. Aborting uses the FUSE control file system "
               "at /sys/fs/fuse/connections, which root mounts there where it is missing; "
               "without it the view is only detached, and its process ends once nothing uses "
               "it."},
    kHelpOption,
};
// The plain call stands first so that the program help shows the ordinary way to end a view and
// not the forced one.
constexpr std::array kUnmountExamples{
    exampleHelp{"kivpak unmount /mnt/site", "End the view at /mnt/site."},
    exampleHelp{"kivpak unmount --force /mnt/site",
                "End a view that is busy or hangs, whatever uses it."},
};
// Defined on its own next to its tables and then copied into kCommands. The copy's spans point at
// the same option and example arrays, but findCommand returns the address of the copy, so compare
// commands by id or name and not by the address of this constant. The "\n" in the text is a
// paragraph break, which writeParagraphs turns into an empty line.
constexpr commandHelp kMountCommand{
    commandId::mount,
    "mount",
    "BACKUP MOUNTPOINT",
    "show a backup as a read-only folder",
    "Scans and checks BACKUP as extraction does, then shows its members as files under "
    "MOUNTPOINT, an existing folder: the members' folders as folders, each member with its "
    "decoded size and modification time, the later of two members with one name as "
    "extraction leaves it. Files are read at any offset without extracting anything; "
    "writes fail as on a read-only file system. What extraction would refuse is refused "
    "with the same message, and nothing is mounted.\n"
    "The first mount of a backup decodes every member once, to learn where decoding can "
    "resume inside it, and keeps that index in $XDG_CACHE_HOME/kivpak (by default "
    "~/.cache/kivpak, at most 2 GiB, readable by its owner only); a second mount is "
    "ready at once. An index file that is not the user's own, only theirs to read and "
    "write, is rebuilt, never read. Without a cache base of the user's own (no "
    "$XDG_CACHE_HOME, and no $HOME that is theirs) the mount says \"no index cache\" "
    "and indexes afresh every time. The command returns once the view is ready, leaving a process that "
    "serves it; \"kivpak unmount MOUNTPOINT\" ends both. A backup changed in place while "
    "mounted makes reads fail with an input/output error rather than give other bytes. "
    "Linux only, through FUSE 3 (the fuse3 package).",
    kMountOptions,
    kMountExamples};
// Copied into kCommands like kMountCommand, and placed last there, so unmount closes the command
// list and the examples of the program help.
constexpr commandHelp kUnmountCommand{
    commandId::unmount,
    "unmount",
    "MOUNTPOINT",
    "end the view of a mounted backup",
    "Unmounts the backup mounted at MOUNTPOINT, which ends the process serving it. A view "
    "still in use (a program has a file open, or a shell sits in a folder of it) is left "
    "mounted, and the command says so with exit status 1, unless --force ends it anyway.",
    kUnmountOptions,
    kUnmountExamples};

// A command exists for the lookup and the help only once it is in this array, and its place here
// is its place in both lists of the program help. Fields are filled by position: id, name,
// operands, summary, text, options, examples. Five of them are string views, so swapping two would
// still compile. Each entry needs at least one example, because the program help reads the first
// without testing for an empty span.
constexpr std::array kCommands{
    commandHelp{commandId::list, "list", "BACKUP", "print the members of a backup",
                "Prints one line for each member: its stored size in bytes, its modification "
                "time (UTC) and its path, with \"/\" between folders. A last line gives the "
                "member count, the total size, the compression and whether the backup is "
                "encrypted. A backup that fails any check is refused as a whole and nothing is "
                "printed.",
                kListOptions, kListExamples},
    commandHelp{commandId::extract, "extract", "BACKUP [DEST [PATTERN...]]",
                "extract members into a folder",
                "Extracts the members of BACKUP into DEST, a folder that must be new or empty. "
                "Without DEST the folder is made beside the backup, named after it with "
                "\"-extracted\". Each file appears under its own name only once it is complete "
                "and its data is on the device.\n"
                "With PATTERNs (DEST must then be given), only the members whose paths match at "
                "least one of them are written; the whole backup is still checked. A path is "
                "written as list shows it. \"*\" matches any characters and \"?\" one character "
                "within a folder name, \"**\" any number of folders, and \"[...]\" one character "
                "of a class (\"[!...]\" one not in it, \"a-z\" a range, \"[*]\" a star). A "
                "pattern that names a folder selects everything under it. A pattern that "
                "matches no member is an error, reported before anything is written. Options "
                "may stand anywhere before \"--\"; everything after it is a name or pattern.\n"
                "With --progress json the result object gives \"files\", the files extracted "
                "or written (before a failure too; 0 when a restore changed nothing), and after "
                "a run that ended well \"replacedEarlier\" or, with --overwrite, \"new\", "
                "\"overOlderFiles\", \"unchanged\", \"kept\" and \"ownersChanged\"; with "
                "--salvage also \"membersLost\" and \"bytesLost\". A dry run gives no figures.",
                kExtractOptions, kExtractExamples},
    commandHelp{commandId::diff, "diff", "BACKUP DIR [PATTERN...]",
                "compare a backup with a folder",
                "Compares each member (the last of each path) with what is at its path under "
                "DIR, never following a link below DIR, and prints one line for each member "
                "that differs, in archive order: \"missing PATH\" when nothing is there, "
                "\"type PATH\" when something other than a file is there or other than a "
                "folder is on the way, \"differs PATH\" when the bytes differ, \"time PATH\" "
                "when only the time does.\n"
                "PATTERNs select members as for extract. The backup's own package.json, "
                "multisite.json and *.sql files at its root are compared only when a pattern "
                "names them. The exit status is 0 when nothing differs, 1 when something "
                "does, and 2 for trouble: a refused backup, or a file or folder that could not "
                "be read, which is named while the comparison goes on.\n"
                "With --progress json the result object gives \"differences\" and \"extras\", "
                "the lines printed, once the comparison ran, and says \"ok\" for exit status 1 "
                "as for 0.",
                kDiffOptions, kDiffExamples},
    commandHelp{commandId::cat, "cat", "BACKUP MEMBER...", "write members to standard output",
                "Writes the decoded bytes of each MEMBER to standard output, in the order given, "
                "through the same decoders and checks as extraction. A MEMBER is a path as list "
                "shows it; where several members share it, the last one is written, as "
                "extraction would leave it. A name that is not a member is an error before "
                "anything is written. A member that fails its checks ends the output, part of "
                "it possibly written, with exit status 1.",
                kCatOptions, kCatExamples},
    commandHelp{commandId::test, "test", "BACKUP", "check that every member decodes",
                "Decodes every member and checks it exactly as extraction would, writing "
                "nothing. Prints \"N members OK\", or names the first member that fails with "
                "the message extraction would give.\n"
                "With --progress json the result object gives \"membersOk\" once every member "
                "was read; with --salvage also \"membersLost\" and \"bytesLost\".",
                kTestOptions, kTestExamples},
    kMountCommand,
    kUnmountCommand,
};

// The statuses above 128 follow the shell's custom of 128 plus the signal number: 129 is SIGHUP
// (1), 130 SIGINT (2), 141 SIGPIPE (13) and 143 SIGTERM (15). Statuses 1 and 2 carry a second
// meaning for diff, which is why their texts name that command; keep them in step with diff's own
// text.
constexpr std::array kExitStatuses{
    exitHelp{0, "Done."},
    exitHelp{1,
             "The backup was refused, a member failed its checks, a pattern matched no member "
             "or a name is no member; with --salvage, anything was lost; for diff, something "
             "differs."},
    exitHelp{2,
             "The command line is wrong; for diff, also a refused backup or a file that could "
             "not be read."},
    exitHelp{129,
             "Stopped because the terminal went away (SIGHUP, or the console window was "
             "closed)."},
    exitHelp{130, "Stopped with Ctrl-C."},
    exitHelp{141,
             "The reader of standard output went away (a closed pipe, as in \"kivpak list "
             "BACKUP | head\"); nothing more is said."},
    exitHelp{143, "Stopped by SIGTERM."},
};

// Writes text filled to kWidth columns, every line indented by indent, the
// first one starting at column `at` (indent when at is indent).
void writeFilled(std::ostream& out, std::string_view text, std::size_t indent, std::size_t at) {
  // Tracks the width of the current line in bytes, which equals columns only while the texts are
  // plain ASCII; a multi-byte character would make its line wrap early.
  std::size_t column = at;
  // Means that no word has been written on this line yet, even if a label or padding has. It keeps
  // the first word from getting a separating space or being wrapped.
  bool lineEmpty = true;
  // A label that ends before the text column is padded up to it: 14 characters with an indent of
  // 26 get 12 spaces. When the label reaches or passes the column, nothing is added and the first
  // word follows it directly, so callers have to choose an indent beyond their longest label.
  if (at < indent) {
    out << std::string(indent - at, ' ');
    column = indent;
  }
  // Extraction with >> splits at any run of white space, so double spaces and newlines in the text
  // collapse and only the filling decides where lines break. A quoted message in a text can
  // therefore be broken at its spaces too.
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    // The 1 is the space that would come before the word. At column 70 a word of 8 letters ends at
    // 79 and stays, while one of 9 would end at 80 and moves down. The test is skipped for the
    // first word of a line, so a word too long for any line sticks out rather than leaving an
    // empty line above it.
    if (!lineEmpty && column + 1 + word.size() > kWidth) {
      out << '\n' << std::string(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    // The space is written before a word and not after it, so no filled line ends in a blank.
    if (!lineEmpty) {
      out << ' ';
      ++column;
    }
    out << word;
    column += word.size();
    lineEmpty = false;
  }
  // Written even when the text holds no words, so a label printed by the caller still gets its
  // line ended.
  out << '\n';
}

// Splits the text at each newline, because writeFilled would swallow them, and separates the
// paragraphs with an empty line. Each paragraph starts at column 0, so the caller must have ended
// the line before.
void writeParagraphs(std::ostream& out, std::string_view text, std::size_t indent) {
  // The "<=" makes an empty text count as one empty paragraph, printed as a bare newline, and
  // makes a trailing newline yield one more empty paragraph at the end.
  for (std::size_t start = 0; start <= text.size();) {
    // Without a further newline find returns npos, which min cuts down to the length of the text.
    // For "a\nb" the paragraphs are 0 to 1 and 2 to 3; start then becomes 4, past the size of 3,
    // and the loop ends.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // Goes before each paragraph but the first, so there is no empty line above the text and none
    // added after its last paragraph.
    if (start > 0) {
      out << '\n';
    }
    writeFilled(out, text.substr(start, end - start), indent, 0);
    start = end + 1;
  }
}

// Builds the left column, such as "-j, --jobs N" or "    --salvage". The two leading spaces of the
// help are left to the callers, which also measure the result to place the text.
std::string optionLabel(const optionHelp& option) {
  // The four spaces are as wide as "-j, ", so the long names line up whether or not an option has
  // a letter.
  std::string label = option.letter ? std::string("-") + option.letter + ", " : "    ";
  label += option.name;
  if (!option.valueName.empty()) {
    label += " " + std::string(option.valueName);
  }
  return label;
}

}  // namespace

// A view of the table itself, not a copy, so callers may keep it or pointers into it.
std::span<const commandHelp> commands() {
  return kCommands;
}

// The name must match exactly, case included; an abbreviation such as "ext" finds nothing, and
// neither does an empty name. Since nullptr is also what usageHint takes for "no command", the
// result can be passed on to it unchecked.
const commandHelp* findCommand(std::string_view name) {
  for (const commandHelp& command : kCommands) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

std::span<const exitHelp> exitStatuses() {
  return kExitStatuses;
}

std::span<const optionHelp> programOptions() {
  return kProgramOptions;
}

// Ends its last line but does not flush, and leaves any write error in the stream's state for the
// caller to look at.
void writeVersion(std::ostream& out) {
  out << "kivpak (Kivpak Extractor) " << KIVPAK_VERSION << "\n"
      << "Copyright (c) the Kivpak Extractor developers\n"
      << "License: MIT <https://opensource.org/licenses/MIT>\n"
      << "This program comes with no warranty, to the extent permitted by law.\n";
}

// Kept to one paragraph without a newline, as its declaration promises; writeParagraphs would
// print a second one below an empty line.
std::string_view programText() {
  return "kivpak reads Kivpak backups of WordPress sites (*.kivpak, *.kivpak.bin) without "
         "WordPress: it lists their members, extracts all of them or those that patterns "
         "select, writes members to standard output and tests that every member decodes. Every "
         "backup is checked as a whole before anything is written, and nothing lands outside "
         "the destination folder.";
}

// For extract this gives "kivpak extract [OPTION]... BACKUP [DEST [PATTERN...]]". It has no
// "usage:" and no newline, because the command help puts the former in front while the program
// help indents it in a list.
std::string synopsis(const commandHelp& command) {
  return "kivpak " + std::string(command.name) + " [OPTION]... " + std::string(command.operands);
}

void writeProgramHelp(std::ostream& out) {
  out << "usage: kivpak COMMAND [OPTION]... ARGUMENTS\n"
         "       kivpak --help | --version\n\n";
  writeParagraphs(out, programText(), 0);
  out << "\nCommands:\n";
  for (const commandHelp& command : kCommands) {
    const std::string line = "  " + synopsis(command);
    out << line << '\n';
    // The synopsis line has been ended, so the filler starts at column 0 and writes the six spaces
    // itself; that sets the summary four columns deeper than the synopsis above it.
    writeFilled(out, command.summary, 6, 0);
  }
  out << "\nOptions:\n";
  for (const optionHelp& option : kProgramOptions) {
    const std::string label = "  " + optionLabel(option);
    out << label;
    // The column is fixed: the longest label, "  -V, --version", is 15 wide, and two spaces after
    // it make 17. A program option with a longer label needs a larger number here, or its text
    // would touch the label.
    writeFilled(out, option.text, 17, label.size());
  }
  out << "\nExamples:\n";
  for (const commandHelp& command : kCommands) {
    // Calling front() on an empty span is undefined behaviour, so this line depends on each
    // command having an example.
    out << "  " << command.examples.front().command << '\n';
  }
  out << "\nExit status:\n";
  for (const exitHelp& e : kExitStatuses) {
    const std::string label = "  " + std::to_string(e.status);
    out << label;
    // Three-digit statuses give labels of 5 characters, so their texts stand three spaces away,
    // while a one-digit status gets five, and all texts start in the same column.
    writeFilled(out, e.text, 8, label.size());
  }
}

// Runs over the options twice, first to find the widest label and then to print, so that the text
// column fits this command alone. Exit statuses are printed by the program help only; a command
// with statuses of its own has to explain them in its text, as diff does.
void writeCommandHelp(const commandHelp& command, std::ostream& out) {
  out << "usage: " << synopsis(command) << "\n\n";
  writeParagraphs(out, command.text, 0);
  out << "\nOptions:\n";
  std::size_t labelWidth = 0;
  for (const optionHelp& option : command.options) {
    labelWidth = std::max(labelWidth, optionLabel(option).size());
  }
  // Two spaces before the label and two after the widest one. For extract the widest is "
  // --compression NAME" with 22 characters, so the text starts at column 26 and has 53 columns per
  // line; for list "    --salvage" gives 13 and column 17.
  const std::size_t indent = 2 + labelWidth + 2;
  for (const optionHelp& option : command.options) {
    const std::string label = "  " + optionLabel(option);
    out << label;
    // label.size() includes the two leading spaces, as the indent does; measuring the bare label
    // instead would shift the first line of each text two columns to the right of the lines below
    // it.
    writeFilled(out, option.text, indent, label.size());
  }
  out << "\nExamples:\n";
  for (const exampleHelp& example : command.examples) {
    // Written straight to the stream and not through the filler, which could break a command in
    // the middle and make it useless to copy.
    out << "  " << example.command << '\n';
    writeFilled(out, example.text, 6, 0);
  }
}

// Returns the hint without a newline or the "kivpak: " prefix, leaving both to the caller. A null
// command means that the error arose before a command was known, and the hint then names the
// program's own help.
std::string usageHint(const commandHelp* command) {
  return command ? "Try 'kivpak " + std::string(command->name) + " --help'."
                 : std::string("Try 'kivpak --help'.");
}

}  // namespace kivpak::cli
