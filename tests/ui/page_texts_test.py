"""The page's words live in the locale tables: no page file outside them
holds Chinese, Japanese or Korean text (it would stay in one language
whatever the user chose), and every locale has every key English has."""
import json
import os
import re
import sys
import tempfile
import unittest

APP = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "main", "ui", "app")

# CJK symbols and punctuation, kana, unified ideographs (and extension A),
# Hangul syllables, full-width forms.
CJK = re.compile("[\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uff00-\uffef]")
PAGE_FILES = (".js", ".htm", ".html", ".css")


def cjk_lines(root):
    """'file:line: text' for every page file line with CJK text; the locale
    tables themselves are where such text belongs."""
    found = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(PAGE_FILES):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if CJK.search(line):
                        found.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}")
    return sorted(found)


def missing_keys(locales):
    """'locale: KEY' for each key of en.json that another table lacks."""
    with open(os.path.join(locales, "en.json"), encoding="utf-8") as f:
        english = set(json.load(f))
    found = []
    for name in sorted(os.listdir(locales)):
        if not name.endswith(".json") or name == "en.json":
            continue
        with open(os.path.join(locales, name), encoding="utf-8") as f:
            keys = set(json.load(f))
        found += [f"{name[:-5]}: {k}" for k in sorted(english - keys)]
    return found


class PageTexts(unittest.TestCase):
    def test_the_checkers_find_what_they_look_for(self):
        with tempfile.TemporaryDirectory() as root:
            files = {
                "js/a.js": "const ok = LT('KEY');\nconst bad = '扫描';\n",
                "js/b.js": "const colon = `${x}：${y}`;\n",
                "main.htm": "<p>ok</p>\n<p>カナ</p>\n",
                "css/c.css": "body { font: 'Sans'; }\n",
                "locales/zh-cn.json": '{"KEY": "扫描"}',
                "locales/en.json": '{"KEY": "Scan", "MORE": "More"}',
                "img/readme.txt": "不是页面文件\n",
            }
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            self.assertEqual(cjk_lines(root), ["js/a.js:2: const bad = '扫描';",
                                               "js/b.js:1: const colon = `${x}：${y}`;",
                                               "main.htm:2: <p>カナ</p>"])
            self.assertEqual(missing_keys(os.path.join(root, "locales")), ["zh-cn: MORE"])

    def test_no_page_file_holds_cjk_text(self):
        self.assertTrue(os.path.isfile(os.path.join(APP, "js", "main.js")), APP)
        self.assertEqual(cjk_lines(APP), [])

    def test_every_locale_has_every_english_key(self):
        self.assertEqual(missing_keys(os.path.join(APP, "locales")), [])


if __name__ == "__main__":
    unittest.main()
