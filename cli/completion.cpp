// Writes kivpak's completion script for one shell from the same table as
// --help, so that a new command, option or operand reaches every shell:
//   kivpak-completion bash|zsh|fish > FILE
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "help.h"

namespace kivpak::cli {
namespace {

// What the shell offers for an operand, by the operand's name in the table.
struct operandKind {
  std::string_view name;  // "DEST"
  std::string_view kind;  // the scripts' word for it: "folder"
};

// The lookup in factsOf is by exact name, after brackets and dots are gone. The second column has
// to be a word that the shell bodies branch on: "backup", "folder", "member" or "pattern". A new
// kind needs a branch in kBashBody, kZshBody and kFishBody, or the operand completes to nothing
// there. The commands in kMemberCommands also compare their third argument with "pattern".
constexpr operandKind kOperandKinds[] = {
    {"BACKUP", "backup"},   {"DEST", "folder"},   {"DIR", "folder"},
    {"PATTERN", "pattern"}, {"MEMBER", "member"}, {"MOUNTPOINT", "folder"},
};

// One command of the help table joined with what factsOf reads out of its operands text.
// writeBash, writeZsh and writeFish turn it into that command's branch in the script.
struct commandFacts {
  // Not owned. It is still read after main's loop over commands() has ended, so the table it
  // points into has to live until the script is written.
  const commandHelp* help;
  std::vector<std::string> kinds;  // one per operand, in order
  bool repeats = false;            // the last operand may be given again
};

// The operands of "BACKUP [DEST [PATTERN...]]" as kinds, or nullopt (with a
// message on err) for a name the table above does not know.
std::optional<commandFacts> factsOf(const commandHelp& command, std::ostream& err) {
  // For "BACKUP [DEST [PATTERN...]]" the loop sees the words "BACKUP", "[DEST" and
  // "[PATTERN...]]", and ends with the kinds backup, folder, pattern and repeats set. Empty
  // operands text skips the loop and gives a command without kinds.
  commandFacts facts{&command, {}, false};
  std::string_view rest = command.operands;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    // The last word has no space after it. Without the test for npos, space + 1 would wrap to 0,
    // rest would stay as it is and the loop would never end.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Brackets mark what is optional. The scripts go by position alone, so that is not recorded.
    while (word.starts_with('[')) {
      word.remove_prefix(1);
    }
    // The closing brackets have to go before the test for "...": in "PATTERN...]]" the dots are
    // not at the end until both are removed.
    while (word.ends_with(']')) {
      word.remove_suffix(1);
    }
    // The flag belongs to the whole command, and the scripts apply it to the last kind: once as
    // many operands are typed as there are kinds, they go on offering that one. The dots therefore
    // belong on the last operand.
    if (word.ends_with("...")) {
      word.remove_suffix(3);
      facts.repeats = true;
    }
    // Stays empty when no name matches, which works as the "unknown" mark because no kind in the
    // table is empty. Two spaces in a row in the operands text yield an empty word, which is
    // refused in the same way.
    std::string_view kind;
    for (const operandKind& known : kOperandKinds) {
      if (known.name == word) {
        kind = known.kind;
      }
    }
    // An unknown name is an error and is not skipped: the scripts pick a kind by counting the
    // operands typed so far, so a gap would shift all later kinds by one.
    if (kind.empty()) {
      err << "kivpak-completion: " << command.name << ": no completion for the operand " << word
          << '\n';
      return std::nullopt;
    }
    facts.kinds.emplace_back(kind);
  }
  return facts;
}

// The first sentence of a help text as a one-line description, cut short
// before a colon that ends a clause of its own ("Print ... a table: ...").
std::string firstSentence(std::string_view text) {
  // Without ". " in the text, find returns npos and substr takes all of it. That is also the case
  // for a text of one sentence, whose final full stop is then removed below.
  std::string_view sentence = text.substr(0, text.find(". "));
  if (sentence.ends_with('.')) {
    sentence.remove_suffix(1);
  }
  // The colon rule needs two counts: depth is above 0 inside parentheses, and words is the number
  // of words begun so far, one more than the spaces passed.
  int depth = 0;
  int words = 1;
  // Written as i + 1 < size() because size() - 1 would wrap on an empty sentence. The last
  // character is never examined, so a colon at the very end stays.
  for (std::size_t i = 0; i + 1 < sentence.size(); ++i) {
    depth += sentence[i] == '(' ? 1 : sentence[i] == ')' ? -1 : 0;
    words += sentence[i] == ' ' ? 1 : 0;
    // "Print the members as a table: one a line" reaches the colon with words at 6 and is cut to
    // "Print the members as a table". "Note: slow" gets there with words at 1 and stays whole,
    // since so short a start would say too little. A colon in parentheses or without a space after
    // it, as in "a:b", does not cut either.
    if (sentence[i] == ':' && sentence[i + 1] == ' ' && depth == 0 && words > 3) {
      return std::string(sentence.substr(0, i));
    }
  }
  return std::string(sentence);
}

// A word in single quotes for bash and zsh.
std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Nothing can be escaped within single quotes in these shells, so a quote in the text closes
    // the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// A word in single quotes for fish, where "\" escapes within them too.
std::string fishQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Fish knows just these two escapes within single quotes: it's a\b becomes 'it\'s a\\b'. Other
    // characters, line breaks included, pass unchanged, which writeFish relies on when it quotes
    // several lines of sh commands as one word.
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "'";
}

// Puts one space between words and quotes nothing. The bash and zsh writers place the result bare
// inside "( )", and fish splits it at spaces again, so the words must hold no space and no
// character special to a shell.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// Long names of the options (the ones to offer), and every spelling of those
// that take a value (to skip the value when counting operands).
std::vector<std::string> longNames(std::span<const optionHelp> options) {
  // The names go out exactly as the table holds them. The scripts compare them with typed words
  // such as "--jobs", so the leading dashes have to be part of the name.
  std::vector<std::string> names;
  for (const optionHelp& option : options) {
    names.emplace_back(option.name);
  }
  return names;
}

// An empty valueName marks a plain switch, which is left out. An option "--jobs" with the letter j
// and a value gives "--jobs" and "-j"; the scripts need the short form to see that "-qj" takes the
// next word but "-qj2" does not. A letter of 0 means there is none.
std::vector<std::string> valuedSpellings(std::span<const optionHelp> options) {
  std::vector<std::string> spellings;
  for (const optionHelp& option : options) {
    if (!option.valueName.empty()) {
      spellings.emplace_back(option.name);
      if (option.letter) {
        spellings.push_back(std::string("-") + option.letter);
      }
    }
  }
  return spellings;
}

// The member paths of a backup as list shows them, one a line, from
// "KIVPAK list --json -- BACKUP": "\\" and "\"" decoded, "\" between folders
// shown as "/", names with a control character left out (nobody types them).
// With "pattern", "[", "*" and "?" become classes, so that the pattern takes
// that member only. The same commands in every shell (fish through sh); $1
// KIVPAK, $2 BACKUP, $3 "pattern" or "member".
constexpr std::string_view kMemberCommands[] = {
    R"("$1" list --json -- "$2" 2>/dev/null |)",
    R"(  grep -oE '"name":"([^"\\]|\\.)*"' |)",
    R"(  sed -E -e 's/^"name":"//' -e 's/"$//' -e '/(^|[^\\])(\\\\)*\\[bfnrtu]/d' \)",
    R"(    -e 's/\\(.)/\1/g' -e 's#\\#/#g' |)",
    R"(  if [ "$3" = pattern ]; then sed -e 's/[[*?]/[&]/g'; else cat; fi)",
};

// The end of a command's entry in _kivpak_facts, the same in bash and zsh:
// the spellings that take a value, the operands' kinds, whether the last
// repeats.
void writeFactsEnd(const commandFacts& f, std::ostream& out) {
  // The caller has already written the command's pattern, its "offered" list and the indentation
  // of this line; the ";;" closes that branch. The assignments carry no "local": _kivpak declares
  // these variables before it calls _kivpak_facts, and the values reach it through the shell's
  // dynamic scope. A variable added here has to be declared there too, or it leaks into the user's
  // session.
  out << "valued=(" << joined(valuedSpellings(f.help->options)) << ")\n"
      << "      kinds=(" << joined(f.kinds) << ")\n"
      << "      repeats=" << (f.repeats ? 1 : 0) << "\n"
      << "      ;;\n";
}

// The close of _kivpak_facts and the whole of _kivpak_members, the same in
// bash and zsh.
void writeFactsCaseEndAndMembers(std::ostream& out) {
  // The catch-all has to follow the commands' branches, since the first matching pattern wins. Its
  // status 1 makes _kivpak stop without offering anything for a command the table does not have.
  out << "    *) return 1 ;;\n"
         "  esac\n"
         "}\n\n"
         "# The member paths of backup $2 as list shows them; $1 is kivpak, $3\n"
         "# \"pattern\" to write \"[\", \"*\" and \"?\" as classes.\n"
         "_kivpak_members() {\n";
  // The lines make up one pipeline, continued by a "|" or "\" at their ends, so they have to stay
  // in order and unbroken. Inside the function $1, $2 and $3 are its own arguments.
  for (const std::string_view line : kMemberCommands) {
    out << "  " << line << '\n';
  }
  out << "}\n";
}

constexpr std::string_view kBashHead =
    R"sh(# bash completion for kivpak                                -*- shell-script -*-
# Written by kivpak-completion from kivpak's help table.

)sh";

// The fixed part of the bash script. _kivpak splits the line itself, goes through the finished
// words to sort options, their values and operands, and picks the kind at the index of the operand
// count. With "-j" among the valued spellings, "kivpak extract -j 2 a.kivpak " leaves one operand,
// so kinds[1], folder, is offered. Readline replaces just the text after the last word break: for
// "a:b" cut is 2, and a candidate "a:bc" is handed over as "bc". Member names skip that step, as
// _kivpak_member_words builds them from the held text.
constexpr std::string_view kBashBody = R"sh(
# Adds to COMPREPLY each of the words after $1 that starts with $1.
_kivpak_add() {
  local cur=$1 word
  shift
  for word; do
    [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
  done
}

_kivpak_in() {
  local word=$1
  shift
  [[ " $* " == *" $word "* ]]
}

# Files that start with $1: folders, and with $2 "backup" the backups.
_kivpak_files() {
  local path
  compopt -o filenames 2>/dev/null
  while IFS= read -r path; do
    if [[ -d $path ]]; then
      COMPREPLY+=("$path")
    elif [[ $2 == backup && ($path == *.kivpak || $path == *.kivpak.bin) ]]; then
      COMPREPLY+=("$path")
    fi
  done < <(compgen -f -- "$1")
}

# The members of backup $2 that start with $3, one folder at a time as file
# names complete; $4 is "pattern" or "member". Each is written out after $5,
# what the line holds of the word readline replaces, and quoted as $6 (the
# quote left open, if any) requires: readline's own quoting leaves "$" bare
# in names that are no files on the disk.
_kivpak_member_words() {
  local name rest word
  local -A seen=()
  while IFS= read -r name; do
    [[ $name == "$3"* ]] || continue
    rest=${name:${#3}}
    [[ $rest == */* ]] && rest=${rest%%/*}/
    seen[$rest]=1
  done < <(_kivpak_members "$1" "$2" "$4")
  for rest in "${!seen[@]}"; do
    word=$rest
    if [[ $6 == "'" ]]; then
      word=${word//\'/\'\\\'\'}
    elif [[ $6 == '"' ]]; then
      word=${word//\\/\\\\} word=${word//\"/\\\"} word=${word//\$/\\\$} word=${word//\`/\\\`}
      # "!" would expand history even there: it goes outside the quotes.
      word=${word//!/\"\\!\"}
    elif [[ -n $word ]]; then
      printf -v word %q "$word"
    fi
    [[ $rest != */ ]] && word+=$6
    COMPREPLY+=("$5$word")
  done
  # A folder takes no space after it.
  [[ " ${!seen[*]} " == *"/ "* ]] && compopt -o nospace 2>/dev/null
}

_kivpak() {
  COMPREPLY=()
  # The line up to the cursor, split and unquoted as the shell will run it.
  # COMP_WORDS would split "--jobs=2" and "a:b" at "=" and ":". COMP_POINT
  # counts bytes, hence the slice in the C locale.
  local line words=() token= started=0 cut=0 quote= c i start=0 opened=0 pending=0
  line=$(
    LC_ALL=C
    printf '%s' "${COMP_LINE:0:COMP_POINT}"
  )
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=; else token+=$c; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=
      elif [[ $c == '\' && ${line:i+1:1} == [\"\\\$\`] ]]; then
        i=$((i + 1))
        token+=${line:i:1}
      elif [[ $c == '\' && $i -eq $((${#line} - 1)) ]]; then
        pending=1
      else
        token+=$c
      fi
    elif [[ $c == [[:blank:]] ]]; then
      ((started)) && words+=("$token")
      token= started=0 cut=0 start=$((i + 1))
      continue
    elif [[ $c == [\"\'] ]]; then
      quote=$c opened=$((i + 1))
    elif [[ $c == '\' ]]; then
      i=$((i + 1))
      token+=${line:i:1}
      ((i == ${#line})) && pending=1
    else
      token+=$c
      # Readline replaces only what follows the last word break, or the
      # quote left open.
      if [[ $COMP_WORDBREAKS == *"$c"* ]]; then
        cut=${#token} start=$((i + 1))
      fi
    fi
    started=1
  done
  [[ -n $quote ]] && start=$opened
  # What the line holds of the word readline replaces, a lone "\" at its
  # end taken back.
  local held=${line:start}
  ((pending)) && held=${held%?}
  local cur=$token kivpak=${words[0]}
  [[ $kivpak == "~/"* ]] && kivpak=$HOME/${kivpak:2}

  if ((${#words[@]} == 1)); then
    _kivpak_add "$cur" "${_kivpak_commands[@]}" help "${_kivpak_program_options[@]}"
  elif [[ ${words[1]} == help ]]; then
    ((${#words[@]} == 2)) && _kivpak_add "$cur" "${_kivpak_commands[@]}"
  else
    local offered=() valued=() kinds=() repeats=0
    _kivpak_facts "${words[1]}" || return 0
    local operands=() dashes=0 value=0 word kind=
    for word in "${words[@]:2}"; do
      if ((value)); then
        value=0
      elif ((dashes)) || [[ $word != -?* ]]; then
        operands+=("$word")
      elif [[ $word == -- ]]; then
        dashes=1
      elif [[ $word == --* ]]; then
        [[ $word != *=* ]] && _kivpak_in "$word" "${valued[@]}" && value=1
      else
        # "-qj2" holds its value, "-qj" takes the next word.
        for ((i = 1; i < ${#word}; i++)); do
          if _kivpak_in "-${word:i:1}" "${valued[@]}"; then
            ((i == ${#word} - 1)) && value=1
            break
          fi
        done
      fi
    done
    ((value)) && return 0
    if ((!dashes)) && [[ $cur == -* ]]; then
      _kivpak_add "$cur" "${offered[@]}"
      return 0
    fi
    local n=${#operands[@]} backup=
    if ((n < ${#kinds[@]})); then
      kind=${kinds[n]}
    elif ((repeats)); then
      kind=${kinds[-1]}
    fi
    for i in "${!kinds[@]}"; do
      [[ ${kinds[i]} == backup ]] && backup=${operands[i]}
    done
    [[ $backup == "~/"* ]] && backup=$HOME/${backup:2}
    case $kind in
      backup | folder) _kivpak_files "$cur" "$kind" ;;
      member | pattern)
        _kivpak_member_words "$kivpak" "$backup" "$cur" "$kind" "$held" "$quote"
        return 0
        ;;
    esac
  fi
  if ((cut > 0)); then
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]=${COMPREPLY[i]:cut}
    done
  fi
  return 0
}

complete -F _kivpak kivpak
)sh";

void writeBash(const std::vector<commandFacts>& facts, std::ostream& out) {
  out << kBashHead;
  out << "_kivpak_commands=(";
  for (const commandFacts& f : facts) {
    // Comparing addresses finds the first element, which takes no space before it. This works
    // because f is a reference into facts and not a copy.
    out << (&f == &facts.front() ? "" : " ") << f.help->name;
  }
  out << ")\n_kivpak_program_options=(" << joined(longNames(programOptions())) << ")\n\n";
  out << "# What the help table says of command $1: the options to offer, the\n"
         "# spellings of those that take a value, the kind of each operand and\n"
         "# whether the last one repeats.\n"
         "_kivpak_facts() {\n"
         "  case $1 in\n";
  // Bash shows no descriptions, so the names alone are offered. The six spaces at the end start
  // the line that writeFactsEnd goes on with.
  for (const commandFacts& f : facts) {
    out << "    " << f.help->name << ")\n"
        << "      offered=(" << joined(longNames(f.help->options)) << ")\n"
        << "      ";
    writeFactsEnd(f, out);
  }
  // Closes the "case" and the function opened above the loop, so nothing but branches may be
  // written in between.
  writeFactsCaseEndAndMembers(out);
  // Comes last because its final command registers _kivpak, which uses the arrays and functions
  // written above.
  out << kBashBody;
}

// The fixed part of the zsh script. Arrays count from 1 here, so the kind wanted is at the operand
// count plus 1, and words[3,CURRENT-1] are the finished words after the command. The closing call
// matters when the file is autoloaded: the first completion runs the whole file, which defines
// _kivpak, and without that call the first Tab would offer nothing. The "sh" in the raw string's
// delimiter is needed because the script itself contains a parenthesis followed by a double quote.
constexpr std::string_view kZshBody = R"sh(
_kivpak() {
  local kivpak=${(Q)words[1]} word i kind= backup=
  local -a offered valued kinds operands
  local repeats=0 dashes=0 value=0
  if ((CURRENT == 2)); then
    _describe -t commands 'kivpak command' _kivpak_commands
    _describe -t options option _kivpak_program_options
    return
  fi
  if [[ ${(Q)words[2]} == help ]]; then
    ((CURRENT == 3)) && _describe -t commands 'kivpak command' _kivpak_commands
    return
  fi
  _kivpak_facts ${(Q)words[2]} || return 1
  for word in "${(@Q)words[3,CURRENT-1]}"; do
    if ((value)); then
      value=0
    elif ((dashes)) || [[ $word != -?* ]]; then
      operands+=("$word")
    elif [[ $word == -- ]]; then
      dashes=1
    elif [[ $word == --* ]]; then
      [[ $word != *=* && -n ${valued[(re)$word]} ]] && value=1
    else
      # "-qj2" holds its value, "-qj" takes the next word.
      for ((i = 2; i <= ${#word}; i++)); do
        if [[ -n ${valued[(re)-$word[i]]} ]]; then
          ((i == ${#word})) && value=1
          break
        fi
      done
    fi
  done
  if ((value)); then
    _message -e number 'number'
    return
  fi
  if ((!dashes)) && [[ $PREFIX == -* ]]; then
    _describe -t options option offered
    return
  fi
  if ((${#operands} < ${#kinds})); then
    kind=${kinds[${#operands} + 1]}
  elif ((repeats)); then
    kind=${kinds[-1]}
  fi
  for ((i = 1; i <= ${#kinds}; i++)); do
    [[ ${kinds[i]} == backup ]] && backup=${operands[i]}
  done
  [[ $backup == '~/'* ]] && backup=$HOME/${backup#'~/'}
  case $kind in
    backup) _files -g '*.kivpak(-.)' -g '*.kivpak.bin(-.)' ;;
    folder) _files -/ ;;
    member | pattern)
      # One folder at a time, as file names complete; compadd quotes them.
      local -a names folders files
      local typed=${(Q)PREFIX} name rest
      [[ $compstate[quote] == "'" ]] && typed=$PREFIX
      names=(${(f)"$(_kivpak_members $kivpak $backup $kind)"})
      for name in "${names[@]}"; do
        [[ $name == ${(b)typed}* ]] || continue
        rest=${name:${#typed}}
        if [[ $rest == */* ]]; then
          folders+=("$typed${rest%%/*}/")
        else
          files+=("$name")
        fi
      done
      compadd -S '' -- "${(@u)folders}"
      compadd -- "${files[@]}"
      ;;
  esac
}

_kivpak "$@"
)sh";

void writeZsh(const std::vector<commandFacts>& facts, std::ostream& out) {
  // The "#compdef" tag has to be the very first line, where zsh's completion system looks for it.
  out << "#compdef kivpak\n"
         "# zsh completion for kivpak, written by kivpak-completion from kivpak's help table.\n\n"
         "_kivpak_commands=(\n";
  for (const commandFacts& f : facts) {
    // _describe takes entries of the form "name:description" and splits at the first colon, so a
    // colon in the summary does no harm but one in a name would have to be escaped. The pair is
    // quoted as a whole because the description holds spaces.
    out << "  " << shellQuoted(std::string(f.help->name) + ":" + std::string(f.help->summary))
        << '\n';
  }
  // Written by hand and not taken from facts, as in the other two shells. _kivpak deals with
  // "help" before it calls _kivpak_facts.
  out << "  'help:print the help of the program or of one command'\n)\n";
  out << "_kivpak_program_options=(\n";
  for (const optionHelp& option : programOptions()) {
    out << "  " << shellQuoted(std::string(option.name) + ":" + firstSentence(option.text)) << '\n';
  }
  out << ")\n\n"
         "# What the help table says of command $1: the options to offer, the\n"
         "# spellings of those that take a value, the kind of each operand and\n"
         "# whether the last one repeats.\n"
         "_kivpak_facts() {\n"
         "  case $1 in\n";
  for (const commandFacts& f : facts) {
    out << "    " << f.help->name << ")\n      offered=(\n";
    // Unlike in bash, the entries of "offered" carry descriptions. The script therefore looks up
    // typed options in "valued", which writeFactsEnd fills with bare spellings.
    for (const optionHelp& option : f.help->options) {
      out << "        " << shellQuoted(std::string(option.name) + ":" + firstSentence(option.text))
          << '\n';
    }
    out << "      )\n"
        << "      ";
    writeFactsEnd(f, out);
  }
  writeFactsCaseEndAndMembers(out);
  out << kZshBody;
}

// The fixed part of the fish script. __kivpak_state prints three lines, which __kivpak_complete
// reads by position: the command, the kind of word wanted and the backup. After "kivpak extract
// a.kivpak " they are extract, folder and a.kivpak. Before a command is typed the first line is
// blank, and that is how __kivpak_complete knows to offer the program's options too; after "help"
// it offers commands alone.
constexpr std::string_view kFishBody = R"sh(
# Where the cursor stands: prints the command, then the kind of word wanted
# ("option", "value", or an operand's kind), then the backup typed so far.
function __kivpak_state
    set -l words (commandline -opc)
    set -e words[1]
    if not set -q words[1]
        echo ''
        echo command
        return
    end
    set -l command $words[1]
    set -e words[1]
    if test $command = help
        echo help
        test (count $words) -eq 0; and echo command; or echo none
        return
    end
    set -l facts (__kivpak_facts $command); or return 1
    set -l valued (string split ' ' -- $facts[2])
    set -l kinds (string split ' ' -- $facts[3])
    set -l operands
    set -l dashes 0
    set -l value 0
    for word in $words
        if test $value = 1
            set value 0
        else if test $dashes = 1; or not string match -qr -- '^-.' $word
            set -a operands $word
        else if test $word = --
            set dashes 1
        else if string match -q -- '--*' $word
            if not string match -q -- '*=*' $word; and contains -- $word $valued
                set value 1
            end
        else
            # "-qj2" holds its value, "-qj" takes the next word.
            set -l letters (string split '' -- (string sub -s 2 -- $word))
            for i in (seq (count $letters))
                if contains -- -$letters[$i] $valued
                    test $i -eq (count $letters); and set value 1
                    break
                end
            end
        end
    end
    echo $command
    set -l backup ''
    for i in (seq (count $kinds))
        if test $kinds[$i] = backup; and set -q operands[$i]
            set backup $operands[$i]
        end
    end
    if test $value = 1
        echo value
    else if test $dashes = 0; and string match -q -- '-*' (commandline -ct)
        echo option
    else if test (count $operands) -lt (count $kinds)
        echo $kinds[(math (count $operands) + 1)]
    else if test $facts[4] = 1
        echo $kinds[-1]
    else
        echo none
    end
    echo $backup
end

# Files that start with the current word: folders, and with "backup" the
# backups.
function __kivpak_files
    set -l typed (commandline -ct | string unescape)
    for path in $typed*
        if test -d $path
            printf '%s/\n' $path
        else if test $argv[1] = backup; and string match -qr -- '\.kivpak(\.bin)?$' $path
            printf '%s\n' $path
        end
    end
end

# The members of backup $argv[2] that start with the current word, one
# folder at a time as file names complete; $argv[3] is "pattern" or
# "member".
function __kivpak_member_words
    set -l typed (commandline -ct | string unescape)
    set -l backup (string replace -r -- '^~/' "$HOME/" $argv[2])
    __kivpak_members $argv[1] $backup $argv[3] | while read -l name
        string match -q -- "$typed*" $name; or continue
        set -l rest (string sub -s (math (string length -- "$typed") + 1) -- $name)
        if string match -q -- '*/*' $rest
            printf '%s%s/\n' $typed (string split -m 1 / -- $rest)[1]
        else
            printf '%s\n' $name
        end
    end | sort -u
end

function __kivpak_complete
    set -l state (__kivpak_state); or return
    set -l kivpak (commandline -opc)[1]
    switch $state[2]
        case command
            __kivpak_commands
            test -z "$state[1]"; and __kivpak_program_options
        case option
            __kivpak_options $state[1]
        case backup folder
            __kivpak_files $state[2]
        case member pattern
            __kivpak_member_words $kivpak $state[3] $state[2]
    end
end

complete -c kivpak -f -a '(__kivpak_complete)'
)sh";

void writeFish(const std::vector<commandFacts>& facts, std::ostream& out) {
  out << "# fish completion for kivpak, written by kivpak-completion from kivpak's help table.\n\n"
         "function __kivpak_commands\n";
  for (const commandFacts& f : facts) {
    // Fish reads a candidate, a tab and its description from each line. The doubled backslashes
    // leave \t and \n in the script, where fish's printf turns them into the tab and the line
    // break.
    out << "    printf '%s\\t%s\\n' " << f.help->name << ' ' << fishQuoted(f.help->summary) << '\n';
  }
  out << "    printf '%s\\t%s\\n' help 'print the help of the program or of one command'\n"
         "end\n\n"
         "function __kivpak_program_options\n";
  for (const optionHelp& option : programOptions()) {
    out << "    printf '%s\\t%s\\n' " << option.name << ' '
        << fishQuoted(firstSentence(option.text)) << '\n';
  }
  out << "end\n\n"
         "# The options of command $argv[1] with what they do.\n"
         "function __kivpak_options\n"
         "    switch $argv[1]\n";
  // No catch-all is needed here: __kivpak_state asks __kivpak_facts first and fails for an unknown
  // command, so __kivpak_options is not reached with one.
  for (const commandFacts& f : facts) {
    out << "        case " << f.help->name << '\n';
    for (const optionHelp& option : f.help->options) {
      out << "            printf '%s\\t%s\\n' " << option.name << ' '
          << fishQuoted(firstSentence(option.text)) << '\n';
    }
  }
  out << "    end\n"
         "end\n\n"
         "# What the help table says of command $argv[1], one line each: the\n"
         "# options, the spellings of those that take a value, the kind of each\n"
         "# operand and whether the last one repeats.\n"
         "function __kivpak_facts\n"
         "    switch $argv[1]\n";
  // __kivpak_state picks these four lines by number: $facts[2] is the valued spellings, $facts[3]
  // the kinds, $facts[4] the repeat flag. An empty list still prints a blank line, which keeps the
  // later ones in place. Adding or moving a line means changing the indexes in kFishBody.
  for (const commandFacts& f : facts) {
    out << "        case " << f.help->name << '\n'
        << "            echo " << fishQuoted(joined(longNames(f.help->options))) << '\n'
        << "            echo " << fishQuoted(joined(valuedSpellings(f.help->options))) << '\n'
        << "            echo " << fishQuoted(joined(f.kinds)) << '\n'
        << "            echo " << (f.repeats ? 1 : 0) << '\n';
  }
  // The star is quoted so that fish takes it as a pattern of "case" and does not expand it to file
  // names. The status 1 ends __kivpak_state early, and nothing is offered.
  out << "        case '*'\n"
         "            return 1\n"
         "    end\n"
         "end\n\n"
         "# The member paths of backup $argv[2] as list shows them; $argv[1] is\n"
         "# kivpak, $argv[3] \"pattern\" to write \"[\", \"*\" and \"?\" as classes.\n"
         "function __kivpak_members\n";
  // The line breaks are kept, so sh gets the same script text that bash and zsh have as a function
  // body.
  std::string commands;
  for (const std::string_view line : kMemberCommands) {
    commands += std::string(line) + "\n";
  }
  // The commands are written for sh, not fish, so they go to it as one quoted word. The second
  // "sh" fills $0; without it kivpak's path would land there and the backup would become $1. $argv
  // stays outside the quotes for fish to expand into $1, $2 and $3.
  out << "    sh -c " << fishQuoted(commands) << " sh $argv\n"
      << "end\n";
  out << kFishBody;
}

}  // namespace
}  // namespace kivpak::cli

// Exit statuses: 0 when the script was written, 1 for an operand without a kind or a failed write,
// 2 for wrong usage.
int main(int argc, char** argv) {
  using namespace kivpak::cli;
  // argv[1] is read only when there is exactly one argument.
  const std::string_view shell = argc == 2 ? argv[1] : "";
  // The names have to match the chain at the end of main. Its last branch takes whatever is left
  // as fish, so a shell added just here would get the fish script.
  if (shell != "bash" && shell != "zsh" && shell != "fish") {
    std::cerr << "usage: kivpak-completion bash|zsh|fish\n";
    return 2;
  }
  // All facts are collected before the first byte goes out, so an operand without a kind leaves
  // standard output empty instead of half a script.
  std::vector<commandFacts> facts;
  for (const commandHelp& command : commands()) {
    std::optional<commandFacts> f = factsOf(command, std::cerr);
    if (!f) {
      return 1;
    }
    facts.push_back(*f);
  }
  if (shell == "bash") {
    writeBash(facts, std::cout);
  } else if (shell == "zsh") {
    writeZsh(facts, std::cout);
  } else {
    writeFish(facts, std::cout);
  }
  // The writers do not check their output. A stream stays in its failed state, so this one test
  // covers earlier failures as well as the final flush, and a full disk gives status 1.
  return std::cout.flush() ? 0 : 1;
}
