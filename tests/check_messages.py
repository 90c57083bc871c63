#!/usr/bin/env python3
"""Every message the tools print stands in docs/messages.md.

The messages are the expected standard output and error of every case of the
end-to-end table (tests/e2e), without banners, syntax texts, listings (the
golden files), the bytes of saved sectors and the lines that only echo what
kelmo.os holds.  A message is found when either

  - its pattern occurs in the list: numbers, hex numbers, sizes, GUIDs, paths
    and file names, quoted words, the system's error texts, a one-word name
    before a line's first ": " and a single word after it match themselves
    or one of the list's capital placeholders (N, NN, NAME, FILE, PATH, ...);
    or
  - a line of the list, or a text in backquotes or double quotes there,
    matches it whole, its placeholders standing for a word, or for any text
    (CODE, CONTENTS, TEXT, ...).

The list is read as its text with the backquotes of Markdown's code spans
left out.  Prints the messages the list lacks; exit status 1 when there is
one.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "e2e"))
sys.dont_write_bytecode = True
MESSAGES = os.path.join(ROOT, "docs", "messages.md")

import e2elib  # noqa: E402
import cases  # noqa: E402

# What the list writes for the parts of a message that differ from run to run.
PLACEHOLDERS = ("N", "M", "NN", "HHHH", "HHHHHHHH", "NAME", "FILE", "PATH", "MAP", "LINE",
                "WORD", "OPTION", "TOOL", "ERROR", "REASON", "TEXT", "CODE", "CONTENTS",
                "TYPE", "SIZE", "GUID", "LETTER")
# NAME.sec: a placeholder may carry a file name's extension
PLACEHOLDER = "(?:" + "|".join(sorted(PLACEHOLDERS, key=len, reverse=True)) + r")(?:\.[a-z]+)?"
# those that stand for a text of several words
TEXT_PLACEHOLDERS = ("ERROR", "REASON", "TEXT", "CODE", "CONTENTS", "TYPE", "SIZE")
PLACEHOLDER_WORD = re.compile(r"(?<![A-Za-z0-9_])" + PLACEHOLDER + r"(?![A-Za-z0-9_])")

PROMPT = e2elib.PROMPT


def error_texts():
    texts = {os.strerror(n) for n in range(1, 256)}
    return sorted((t for t in texts if not t.startswith("Unknown error")), key=len, reverse=True)


PATH_CHARS = r"[^\s'\"(),;:]"
SLOTS = re.compile(
    r"(?P<quoted>(?<![A-Za-z])'[^']*'(?![A-Za-z]))"
    r"|(?P<error>" + "|".join(re.escape(t) for t in error_texts()) + ")"
    r"|(?P<size>\d+\.\d [KMGTPE]iB)"
    r"|(?P<slot><no [^>]*>)"  # the path behind a drive, which the e2e runner fills in
    r"|(?P<guid>[0-9A-F]{8}(?:-[0-9A-F]{4}){3}-[0-9A-F]{12})"
    # a path: a word with a slash and a letter; a file name: a dot before a letter
    r"|(?P<path>(?<!" + PATH_CHARS + r")(?=" + PATH_CHARS + r"*[/\\])(?=" + PATH_CHARS
    + r"*[A-Za-z])" + PATH_CHARS + r"+|[\w$-]*\w\.[A-Za-z]\w*)"
    r"|(?P<number>(?<![A-Za-z0-9])-?(?:[0-9A-F]*[0-9][0-9A-F]*|[A-F]{2,})(?![A-Za-z0-9]))")


def slot(literal_pattern):
    return "(?:" + literal_pattern + "|" + PLACEHOLDER + ")"


def literal(text):
    return r"\s+".join(re.escape(word) for word in text.split(" "))


def pattern_of(text):
    """The regular expression of a part of a message: its slots as slot()."""
    out, at = [], 0
    for m in SLOTS.finditer(text):
        out.append(literal(text[at:m.start()]))
        if m.group("quoted") is not None:
            out.append("'" + slot(re.escape(m.group()[1:-1])) + "'")
        else:
            out.append(slot(re.escape(m.group())))
        at = m.end()
    out.append(literal(text[at:]))
    return "".join(out)


def message_pattern(message):
    """A message's pattern: the name before its first ": " and a single word
    after it are slots too."""
    name, colon, rest = message.partition(": ")
    if not colon:
        return pattern_of(message)
    tail = slot(pattern_of(rest) if rest else "") if " " not in rest else pattern_of(rest)
    # "MAP:LINE": each part of the name a slot of its own; a name of one
    # word (a file's, a tool's) may stand as one placeholder
    parts = ":".join(slot(pattern_of(part)) if " " not in part.strip() else pattern_of(part)
                     for part in name.split(":"))
    return (slot(parts) if " " not in name.strip() else parts) + ":" + r"\s+" + tail


def messages():
    """{message: a case that expects it} of the whole e2e table."""
    e2elib.CONTACT, e2elib.VERSION = "CONTACT", "VERSION"
    banners = {e2elib.to_bytes(b).decode().strip() for b in e2elib.BANNER.values()}
    found = {}
    for case in cases.all_cases():
        for expected in (case.out, case.err):
            parts = expected.parts if isinstance(expected, e2elib.Text) else (expected,)
            data = e2elib.to_bytes(e2elib.Text(
                "\n" if isinstance(p, e2elib.Golden) else p for p in parts))
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError:
                continue  # the bytes of a saved sector
            if "\0" in text:
                continue
            for line in text.split("\n"):
                while line.startswith(PROMPT):
                    found.setdefault(PROMPT.strip(), case.name)
                    line = line[len(PROMPT):]
                line = line.strip()
                if (not line or line in banners or line == f"{case.tool} VERSION"
                        or re.match(r"\[.*\] \| ", line) or line.startswith("Name=")
                        or any(ord(c) < 0x20 for c in line)):
                    continue
                found.setdefault(line, case.name)
    return found


def candidates(text):
    """The lines, code spans and double-quoted texts of the list that hold a
    placeholder and some words besides, as patterns that match a message
    whole."""
    out = []
    for source in text.split("\n"):
        line = " ".join(source.replace("`", "").split())
        spans = [" ".join(span.split()) for span in re.findall(r"`([^`]+)`", source)]
        for piece in [line] + spans + re.findall(r'"([^"]+)"', line):
            if not PLACEHOLDER_WORD.search(piece):
                continue
            words = PLACEHOLDER_WORD.sub("", piece)
            if sum(c.isalpha() for c in words) < 8:
                continue
            pattern, at = [], 0
            for m in PLACEHOLDER_WORD.finditer(piece):
                pattern.append(literal(piece[at:m.start()]))
                pattern.append(".+?" if m.group() in TEXT_PLACEHOLDERS else r"\S+?")
                at = m.end()
            pattern.append(literal(piece[at:]))
            out.append(re.compile("".join(pattern)))
    return out


def main():
    with open(MESSAGES, encoding="utf-8") as f:
        text = f.read()
    joined = " ".join(text.replace("`", "").split())
    lines = candidates(text)
    missing = []
    for message, case in sorted(messages().items()):
        flat = " ".join(message.split())
        pattern = re.compile(message_pattern(flat))
        if pattern.search(joined) or any(c.fullmatch(flat) for c in lines):
            continue
        missing.append((message, case))
    for message, case in missing:
        print(f"not in docs/messages.md: {message}   (e2e case {case})")
    print(f"messages: {len(missing)} of the table's not in docs/messages.md" if missing
          else "messages: every one of the table's is in docs/messages.md")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
