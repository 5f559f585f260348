#!/usr/bin/env python3
"""The command line's four descriptions name the same options.

Every option (--name, or a one-letter -x) named in one of these must be named
in each of the others:
  - the parser: whole string literals such as "--mode" in app/options.cpp;
  - the program's own `zirn --help`;
  - the manual page, packaging/zirn.6.in (groff's \\- read as -);
  - README.md's "## Command line" section.
A failure lists each option with where it is missing and where it is named.

Usage: options_agree.py SOURCE_DIR ZIRN_BINARY
"""
import os
import re
import subprocess
import sys

# An option where it stands alone: not the tail of a hyphenated word.
OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9]*(?:-[a-z0-9]+)*|-[a-zA-Z](?![\w-]))")
# The parser compares arguments with whole literals: "--mode", "-h".
PARSER_LITERAL = re.compile(r'"(--[a-z][a-z0-9]*(?:-[a-z0-9]+)*|-[a-zA-Z])"')


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def parser_options(source_dir):
    return set(PARSER_LITERAL.findall(read(os.path.join(source_dir, "app", "options.cpp"))))


def help_options(binary):
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    result = subprocess.run([binary, "--help"], capture_output=True, text=True, env=env, timeout=60)
    if result.returncode != 0:
        sys.exit("zirn --help exited with status %d:\n%s" % (result.returncode, result.stderr))
    return set(OPTION.findall(result.stdout))


def manual_options(source_dir):
    text = read(os.path.join(source_dir, "packaging", "zirn.6.in"))
    # Comment lines say nothing about the options.
    text = "\n".join(line for line in text.splitlines() if not line.startswith('.\\"'))
    # \- is groff's minus; font changes (\fB, \fI, \fP, \fR) may sit right before an option.
    text = text.replace("\\-", "-")
    text = re.sub(r"\\f[BIPR]", " ", text)
    return set(OPTION.findall(text))


def readme_options(source_dir):
    text = read(os.path.join(source_dir, "README.md"))
    match = re.search(r"^## Command line\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not match:
        sys.exit('README.md has no "## Command line" section')
    return set(OPTION.findall(match.group(1)))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source_dir, binary = sys.argv[1], sys.argv[2]
    places = [
        ("app/options.cpp's parser", parser_options(source_dir)),
        ("zirn --help", help_options(binary)),
        ("the manual page (packaging/zirn.6.in)", manual_options(source_dir)),
        ('README.md\'s "Command line" section', readme_options(source_dir)),
    ]
    everything = set().union(*(options for _, options in places))
    problems = []
    for option in sorted(everything, key=lambda o: o.lstrip("-")):
        missing = [name for name, options in places if option not in options]
        if missing:
            named = [name for name, options in places if option in options]
            problems.append("  %s: missing from %s (named in %s)" % (option, ", ".join(missing), ", ".join(named)))
    if problems:
        print("The command line's descriptions disagree:")
        print("\n".join(problems))
        return 1
    print("%d options, named alike in the parser, --help, the manual page and README.md:" % len(everything))
    print("  " + " ".join(sorted(everything, key=lambda o: o.lstrip("-"))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
