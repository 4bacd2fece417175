#!/usr/bin/env python3
"""The catalogue tool: texts found in code and forms, the coverage check, the
.po reader and writer."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import l10n_catalogue as L  # noqa: E402

FORM = """<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>TProvaFrm</class>
 <widget class="QDialog" name="TProvaFrm">
  <property name="windowTitle"><string>Opzioni</string></property>
  <widget class="QPushButton" name="ChiudiBtn">
   <property name="text"><string>&amp;Chiudi</string></property>
  </widget>
  <widget class="QLabel" name="VersioneLb">
   <property name="text"><string notr="true">4.0.1.8 build</string></property>
  </widget>
  <widget class="QLabel" name="PuntiLb">
   <property name="text"><string>...</string></property>
  </widget>
 </widget>
</ui>
"""

CODE = r'''
using kiv::_;
void f() {
    ShowErrorBox(_("Formato del file errato"));
    box(_("Questa operazione permette di impostare la data/ora") + "\r" +
        _("nel controller. " /* two pieces */ "Si aggiornera' comunque l'intero sistema."));
    label->setText(_(u8"Relè:"));
    const char *const Causes[] = {N_("Preallarme"), N_("Taglio cavi")};
    foo_("not a call"); obj._("not ours either");
    title = _(name);  // not a literal: not collected
    t = tr("Cambio password");
    q = _("\"Virgolette\"\tcon escape");
    n = _("12:30");
}
'''


class Catalogue(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.src = os.path.join(self.dir, "src")
        os.makedirs(self.src)
        with open(os.path.join(self.src, "TProvaFrm.ui"), "w", encoding="utf-8") as f:
            f.write(FORM)
        with open(os.path.join(self.src, "TProvaFrm.cpp"), "w", encoding="utf-8") as f:
            f.write(CODE)
        self.po = os.path.join(self.dir, "po")
        os.makedirs(self.po)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write_en(self, pairs):
        entries = [L.Entry("", "Language: en\nContent-Type: text/plain; charset=UTF-8\n")]
        for p in pairs:
            ctx, mid, text = p if len(p) == 3 else (None,) + tuple(p)
            entries.append(L.Entry(mid, text, ctx))
        L.write_po(os.path.join(self.po, "en.po"), entries)
        L.make_it(self.po)

    def test_finds_texts_of_forms_and_code(self):
        texts = L.collect([self.src, os.path.join(self.dir, "missing-room")])
        found = sorted(t for _, t in texts)
        self.assertEqual(found, sorted([
            "Opzioni", "&Chiudi", "Formato del file errato",
            "Questa operazione permette di impostare la data/ora",
            "nel controller. Si aggiornera' comunque l'intero sistema.",
            "Relè:", "Preallarme", "Taglio cavi", "Cambio password", '"Virgolette"\tcon escape',
        ]))
        self.assertIn(("TProvaFrm", "Opzioni"), texts)
        self.assertIn((None, "Formato del file errato"), texts)
        self.assertTrue(texts[(None, "Formato del file errato")][0].endswith("TProvaFrm.cpp:4"))

    def test_check_names_what_is_missing(self):
        all_texts = L.collect([self.src])
        pairs = [(t, "EN " + t) for _, t in all_texts]
        self.write_en(pairs)
        self.assertEqual(L.check(self.po, all_texts), [])

        self.write_en([p for p in pairs if p[0] != "Relè:"] + [("Vecchio testo", "")])
        problems = L.check(self.po, all_texts)
        self.assertEqual(len(problems), 2, problems)
        self.assertTrue(any("Relè:" in p and "TProvaFrm.cpp" in p for p in problems))
        self.assertTrue(any("no English text" in p and "Vecchio testo" in p for p in problems))

    def test_context_entry_covers_the_form_text(self):
        texts = {("TProvaFrm", "&Chiudi"): ["f.ui"]}
        self.write_en([("TProvaFrm", "&Chiudi", "&Close")])
        self.assertEqual(L.check(self.po, texts), [])
        self.assertEqual(L.check(self.po, {(None, "&Chiudi"): ["f.cpp:1"]}) != [], True)

    def test_italian_catalogue_must_list_every_text(self):
        texts = {(None, "Opzioni"): ["f.cpp:1"]}
        self.write_en([("Opzioni", "Options")])
        it = L.read_po(os.path.join(self.po, "it.po"))
        self.assertIn(("Opzioni", "Opzioni"), [(e.msgid, e.msgstr) for e in it])
        self.assertIn(("Italian", "Italiano"), [(e.msgid, e.msgstr) for e in it])
        L.write_po(os.path.join(self.po, "it.po"), [e for e in it if e.msgid != "Opzioni"])
        self.assertTrue(any("it.po lacks" in p for p in L.check(self.po, texts)))

    def test_po_round_trip_and_msgfmt(self):
        self.write_en([("Riga uno\nriga due", "Line one\nline two"), ("menu", "Apri", "Open"),
                       ('Con "virgolette" e \\', 'With "quotes" and \\')])
        path = os.path.join(self.po, "en.po")
        again = os.path.join(self.po, "again.po")
        L.write_po(again, L.read_po(path))
        with open(path, encoding="utf-8") as a, open(again, encoding="utf-8") as b:
            self.assertEqual(a.read(), b.read())
        got = L.translations(L.read_po(path))
        self.assertEqual(got[(None, "Riga uno\nriga due")], "Line one\nline two")
        self.assertEqual(got[("menu", "Apri")], "Open")
        self.assertEqual(got[(None, 'Con "virgolette" e \\')], 'With "quotes" and \\')
        msgfmt = shutil.which("msgfmt")
        if msgfmt:
            subprocess.run([msgfmt, "-c", "-o", os.devnull, path], check=True, capture_output=True)


if __name__ == "__main__":
    unittest.main()
