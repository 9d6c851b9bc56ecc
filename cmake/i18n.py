#!/usr/bin/python3
"""The build's gettext steps that need more than xgettext itself.

  i18n.py pot SOURCE OUT XGETTEXT FILE...   the .pot of every text the app shows:
      xgettext over the C++ FILEs (relative to SOURCE), the menu's GtkBuilder
      text inside src/desktop/window/menu.cpp and the page's texts in ui/index.html
  i18n.py page SOURCE OUT XGETTEXT          the page's texts as C++ initialisers,
      {"msgid", nullptr} or {"msgid", "plural"}, for the catalogue the app hands
      the page

xgettext reads neither GtkBuilder text inside a C++ string nor a script inside
HTML, so both are first copied out, every other line left blank, into files of the
same names in a scratch folder: the .pot then names the real file and line.
"""
import os
import re
import subprocess
import sys
import tempfile

KEYWORDS = ["-k_", "-kN_", "-ktr", "-ktrn:1,2", "-kngettext:1,2"]
COMMON = ["--from-code=UTF-8", "--add-comments=TRANSLATORS:", "--package-name=lunvo-remote", "--no-wrap"]


def blanked(lines, keep):
    return "".join((keep(i, line) or "") + "\n" for i, line in enumerate(lines))


def menu_builder(source):
    """The GtkBuilder text of menuXML, at its own lines."""
    lines = open(os.path.join(source, "src/desktop/window/menu.cpp"), encoding="utf-8").read().split("\n")
    start = next(i for i, l in enumerate(lines) if 'menuXML = R"(' in l)
    end = next(i for i in range(start, len(lines)) if ')";' in lines[i])

    def keep(i, line):
        if i == start:
            return line.split('R"(', 1)[1]
        if i == end:
            return line.split(')";', 1)[0]
        return line if start < i < end else ""
    return blanked(lines, keep)


# The page's fixed texts: an element's text marked data-t, an aria-label marked
# data-t-label; each becomes a call of _() at its line.
FIXED = [re.compile(r'data-t>([^<]*)<'), re.compile(r'aria-label="([^"]*)" data-t-label')]


# Lines of the script that name a text. xgettext 0.21's JavaScript lexer loses its
# way in parts of the page's script (it took a later template literal for the
# rest of the file), so only these lines go to it: each call of _() or
# ngettext() in the page sits on one line, a translator's comment just above.
CALL = re.compile(r'\b(_|ngettext)\(|TRANSLATORS:')


def page_script(source):
    lines = open(os.path.join(source, "ui/index.html"), encoding="utf-8").read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.strip() == "<script>")
    end = next(i for i, l in enumerate(lines) if l.strip() == "</script>")

    def keep(i, line):
        if start < i < end:
            return line if CALL.search(line) else ""
        return " ".join('_("%s");' % t.replace("\\", "\\\\").replace('"', '\\"') for p in FIXED for t in p.findall(line))
    return blanked(lines, keep)


def copied_out(scratch, source):
    for rel, text in (("src/desktop/window/menu.cpp", menu_builder(source)), ("ui/index.html", page_script(source))):
        os.makedirs(os.path.join(scratch, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(scratch, rel), "w", encoding="utf-8") as f:
            f.write(text)


def run(xgettext, *args):
    subprocess.run([xgettext, *COMMON, *args], check=True)


def pot(source, out, xgettext, files):
    with tempfile.TemporaryDirectory() as scratch:
        copied_out(scratch, source)
        tmp = out + ".tmp"
        run(xgettext, "-L", "C++", *KEYWORDS, "--directory", source, "-o", tmp, *files)
        run(xgettext, "-j", "-L", "Glade", "--directory", scratch, "-o", tmp, "src/desktop/window/menu.cpp")
        run(xgettext, "-j", "-L", "JavaScript", *KEYWORDS, "--directory", scratch, "-o", tmp, "ui/index.html")
        os.replace(tmp, out)


def page(source, out, xgettext):
    with tempfile.TemporaryDirectory() as scratch:
        copied_out(scratch, source)
        tmp = os.path.join(scratch, "page.pot")
        run(xgettext, "-L", "JavaScript", *KEYWORDS, "--directory", scratch, "-o", tmp, "ui/index.html")
        entries, cur = [], {}
        for line in open(tmp, encoding="utf-8"):
            m = re.match(r'(msgid|msgid_plural) (".*")$', line.rstrip("\n"))
            if m:
                cur[m.group(1)] = m.group(2)
            elif line.startswith("msgstr") and cur:
                if cur["msgid"] != '""':  # the header
                    entries.append("{%s, %s}," % (cur["msgid"], cur.get("msgid_plural", "nullptr")))
                cur = {}
    text = "// Generated from ui/index.html by cmake/i18n.py: the page's texts.\n" + "\n".join(entries) + "\n"
    if not os.path.exists(out) or open(out, encoding="utf-8").read() != text:
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    what, source, out, xgettext, *files = sys.argv[1:]
    pot(source, out, xgettext, files) if what == "pot" else page(source, out, xgettext)
