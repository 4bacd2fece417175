#!/usr/bin/env python3
"""The program's message catalogues: collect the texts it shows, check the
catalogues cover them, and keep the Italian catalogue in step.

  l10n_catalogue.py pot   --out FILE  SOURCE...   texts of the sources as a .pot
  l10n_catalogue.py check --po-dir DIR SOURCE...  every text has an English
                                                  translation; it.po lists them all
  l10n_catalogue.py make-it --po-dir DIR          rewrite it.po from en.po

A SOURCE is a file or a folder searched for *.cpp, *.h and *.ui; folders that
do not exist are skipped, so the check can name rooms that are still empty.
Texts are taken from _("..."), N_("...") and tr("...") calls and from every
<string> of a Designer form that is not marked notr="true"; a text without a
letter (a number, "...", ":") is not a text to translate.
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

SOURCE_SUFFIXES = (".cpp", ".h", ".ui")

# The language names the Italian catalogue gives for the catalogues shipped.
ITALIAN_LANGUAGE_NAMES = {
    "English": "Inglese",
    "British English": "Inglese britannico",
    "American English": "Inglese americano",
    "Italian": "Italiano",
}

# The English captions of the forms' standard buttons, in Italian as Qt's own
# boxes say them, so that the two never stand side by side in two languages.
ITALIAN_BUTTONS = {
    "Cancel": "Annulla",
}

# ---------------------------------------------------------------- po files


class Entry:
    def __init__(self, msgid, msgstr="", msgctxt=None, comments=None, plural=None, plurals=None):
        self.msgid = msgid
        self.msgstr = msgstr
        self.msgctxt = msgctxt
        self.comments = comments or []
        self.plural = plural
        self.plurals = plurals or []

    def key(self):
        return (self.msgctxt, self.msgid)


_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            if n in _ESCAPES:
                out.append(_ESCAPES[n])
                i += 2
                continue
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            if m:
                out.append(chr(int(m.group(0), 8)))
                i += 1 + len(m.group(0))
                continue
            m = re.match(r"x([0-9a-fA-F]+)", body[i + 1:])
            if m:
                out.append(chr(int(m.group(1), 16)))
                i += 1 + len(m.group(0))
                continue
        out.append(c)
        i += 1
    return "".join(out)


def escape(text):
    return (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
            .replace("\t", "\\t").replace("\r", "\\r"))


def read_po(path):
    """Entries of a .po file in order, the header entry (msgid "") first."""
    entries, cur, field, comments = [], None, None, []

    def finish():
        nonlocal cur
        if cur is not None:
            entries.append(cur)
        cur = None

    with open(path, encoding="utf-8") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line:
                finish()
                field = None
                continue
            if line.startswith("#"):
                if cur is not None and field is not None:
                    finish()
                    field = None
                comments.append(line)
                continue
            m = re.match(r'(msgctxt|msgid_plural|msgid|msgstr(?:\[(\d+)\])?)\s+"(.*)"$', line)
            if m:
                kw, index, body = m.group(1), m.group(2), unescape(m.group(3))
                if kw in ("msgctxt", "msgid") and cur is not None and field not in (None, "msgctxt"):
                    finish()
                if cur is None:
                    cur = Entry(None, comments=comments)
                    comments = []
                if kw == "msgctxt":
                    cur.msgctxt, field = body, "msgctxt"
                elif kw == "msgid":
                    cur.msgid, field = body, "msgid"
                elif kw == "msgid_plural":
                    cur.plural, field = body, "msgid_plural"
                elif index is not None:
                    cur.plurals.append(body)
                    field = "plural%s" % index
                else:
                    cur.msgstr, field = body, "msgstr"
                continue
            m = re.match(r'"(.*)"$', line)
            if m and cur is not None and field:
                body = unescape(m.group(1))
                if field == "msgctxt":
                    cur.msgctxt += body
                elif field == "msgid":
                    cur.msgid += body
                elif field == "msgid_plural":
                    cur.plural += body
                elif field == "msgstr":
                    cur.msgstr += body
                else:
                    cur.plurals[-1] += body
                continue
            raise ValueError("%s:%d: cannot read %r" % (path, lineno, line))
    finish()
    for e in entries:
        if e.msgid is None:
            raise ValueError("%s: an entry without msgid" % path)
    return entries


def po_string(keyword, text):
    if "\n" in text[:-1]:
        parts = text.split("\n")
        lines = ['%s ""' % keyword]
        for i, p in enumerate(parts):
            piece = p + ("\n" if i < len(parts) - 1 else "")
            if piece:
                lines.append('"%s"' % escape(piece))
        return "\n".join(lines)
    return '%s "%s"' % (keyword, escape(text))


def write_po(path, entries):
    blocks = []
    for e in entries:
        lines = list(e.comments)
        if e.msgctxt is not None:
            lines.append(po_string("msgctxt", e.msgctxt))
        lines.append(po_string("msgid", e.msgid))
        if e.plural is not None:
            lines.append(po_string("msgid_plural", e.plural))
            for i, p in enumerate(e.plurals):
                lines.append(po_string("msgstr[%d]" % i, p))
        else:
            lines.append(po_string("msgstr", e.msgstr))
        blocks.append("\n".join(lines))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n\n".join(blocks) + "\n")


# ---------------------------------------------------------------- sources

_CALL = re.compile(r'(?<![\w.>:])(?:_|N_|tr)\s*\(\s*(?=(?:u8)?")')
_LITERAL = re.compile(r'(?:u8)?"((?:[^"\\\n]|\\.)*)"')
_GAP = re.compile(r'(?:\s+|//[^\n]*\n|/\*.*?\*/)*', re.S)


def texts_of_code(text):
    """(text, line) of each literal handed to the translate calls."""
    found = []
    for m in _CALL.finditer(text):
        pos, pieces = m.end(), []
        while True:
            lit = _LITERAL.match(text, pos)
            if not lit:
                break
            pieces.append(unescape(lit.group(1)))
            pos = _GAP.match(text, lit.end()).end()
        if pieces and pos < len(text) and text[pos] in "),":
            found.append(("".join(pieces), text.count("\n", 0, m.start()) + 1))
    return found


def texts_of_form(path):
    """(context, text) of each translatable string of a Designer form."""
    root = ET.parse(path).getroot()
    context = (root.findtext("class") or "").strip() or None
    out = []
    for s in root.iter("string"):
        if s.get("notr") == "true":
            continue
        text = s.text or ""
        if text:
            out.append((context, text))
    return out


def is_text(s):
    return any(c.isalpha() for c in s)


def source_files(sources):
    for src in sources:
        if os.path.isfile(src):
            yield src
        elif os.path.isdir(src):
            for dirpath, dirnames, filenames in os.walk(src):
                dirnames.sort()
                for name in sorted(filenames):
                    if name.endswith(SOURCE_SUFFIXES):
                        yield os.path.join(dirpath, name)


def collect(sources):
    """{(context, text): [where, ...]} in first-seen order."""
    texts = {}
    for path in source_files(sources):
        if path.endswith(".ui"):
            for context, text in texts_of_form(path):
                if is_text(text):
                    texts.setdefault((context, text), []).append(path)
        else:
            with open(path, encoding="utf-8") as f:
                code = f.read()
            for text, line in texts_of_code(code):
                if is_text(text):
                    texts.setdefault((None, text), []).append("%s:%d" % (path, line))
    return texts


# ---------------------------------------------------------------- commands


def make_pot(texts):
    header = Entry("", 'Project-Id-Version: KivNetController\nContent-Type: text/plain; charset=UTF-8\n'
                       'Content-Transfer-Encoding: 8bit\n')
    entries = [header]
    for (context, text), where in texts.items():
        entries.append(Entry(text, "", context, ["#: " + w for w in where]))
    return entries


def translations(entries):
    """{(context, id): text} of the entries that carry a translation."""
    out = {}
    for e in entries:
        if not e.msgid:
            continue
        text = e.plurals[0] if e.plural is not None and e.plurals else e.msgstr
        out[(e.msgctxt, e.msgid)] = text
    return out


def check(po_dir, texts):
    """Problems as readable lines; empty when the catalogues are complete."""
    problems = []
    en = translations(read_po(os.path.join(po_dir, "en.po")))
    it = translations(read_po(os.path.join(po_dir, "it.po")))
    for key, text in en.items():
        if not text:
            problems.append("en.po: no English text for %r" % (key[1],))
    for (context, text), where in texts.items():
        if not (en.get((context, text)) or en.get((None, text))):
            problems.append("en.po lacks %r (%s)" % (text, ", ".join(where)))
    for key in en:
        if key not in it:
            problems.append("it.po lacks %r; run make-it" % (key[1],))
    return problems


def make_it(po_dir):
    source = read_po(os.path.join(po_dir, "en.po"))
    entries = [Entry("", source[0].msgstr.replace("Language: en\n", "Language: it\n"),
                     comments=["# Italian texts of KivNetController, made from en.po by",
                               "# tools/l10n_catalogue.py make-it: the program's texts are Italian",
                               "# already, so each stands for itself; the language names and the",
                               "# English button captions are translated."])]
    for e in source[1:]:
        text = ITALIAN_BUTTONS.get(e.msgid, e.msgid)
        entries.append(Entry(e.msgid, text, e.msgctxt, [c for c in e.comments if c.startswith("#.")]))
    for english, italian in ITALIAN_LANGUAGE_NAMES.items():
        entries.append(Entry(english, italian, comments=["#. language list"]))
    write_po(os.path.join(po_dir, "it.po"), entries)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    a = sub.add_parser("pot")
    a.add_argument("--out", required=True)
    a.add_argument("sources", nargs="*")
    a = sub.add_parser("check")
    a.add_argument("--po-dir", required=True)
    a.add_argument("sources", nargs="*")
    a = sub.add_parser("make-it")
    a.add_argument("--po-dir", required=True)
    args = p.parse_args(argv)

    if args.command == "pot":
        texts = collect(args.sources)
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        write_po(args.out, make_pot(texts))
        print("%d texts in %s" % (len(texts), args.out))
        return 0
    if args.command == "check":
        texts = collect(args.sources)
        problems = check(args.po_dir, texts)
        for line in problems:
            print(line)
        print("%d texts in the sources, %d problems" % (len(texts), len(problems)))
        return 1 if problems else 0
    make_it(args.po_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
