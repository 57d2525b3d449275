"""The page's script modules: every static import names a module that exists
and names it exports, and no module imports one that imports it back (a
circle loads its modules half-made, in an order that depends on which one the
page reaches first)."""
import os
import re
import sys
import tempfile
import unittest

APP = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "main", "ui", "app")

IMPORT = re.compile(r"^\s*(import|export)\s+([^'\";()=]*?)\s*from\s*['\"]([^'\"]+)['\"]", re.M)
BARE_IMPORT = re.compile(r"^\s*import\s*['\"]([^'\"]+)['\"]", re.M)
DECLARED = re.compile(r"^\s*export\s+(?:async\s+)?(?:function\*?|const|let|var|class)\s+([\w$]+)", re.M)
EXPORT_LIST = re.compile(r"^\s*export\s*\{([^}]*)\}", re.M)


def names_in_braces(text):
    """`{ a, b as c }` -> the names as the other side of each `as` sees them."""
    inner = re.search(r"\{([^}]*)\}", text)
    if not inner:
        return []
    return [n.strip() for n in inner.group(1).split(",") if n.strip()]


def read_modules(root):
    """path -> (imports [(target path, imported names)], exported names)."""
    modules = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith(".js"):
                continue
            path = os.path.normpath(os.path.join(folder, name))
            with open(path, encoding="utf-8") as f:
                source = f.read()
            imports, exported = [], set(DECLARED.findall(source))
            for group in EXPORT_LIST.findall(source):
                exported |= {n.strip().split(" as ")[-1].strip() for n in group.split(",") if n.strip()}
            for kind, clause, target in IMPORT.findall(source):
                wanted = [n.split(" as ")[0].strip() for n in names_in_braces(clause)]
                imports.append((os.path.normpath(os.path.join(folder, target)), wanted))
            for target in BARE_IMPORT.findall(source):
                imports.append((os.path.normpath(os.path.join(folder, target)), []))
            modules[path] = (imports, exported)
    return modules


def faults(root):
    """Unresolved imports and import circles, as readable lines."""
    modules = read_modules(root)
    found = []
    rel = lambda p: os.path.relpath(p, root)  # noqa: E731
    for path, (imports, _) in sorted(modules.items()):
        for target, wanted in imports:
            if target not in modules:
                found.append(f"{rel(path)} imports missing {rel(target)}")
                continue
            for name in wanted:
                if name != "default" and name not in modules[target][1]:
                    found.append(f"{rel(path)} imports {name} that {rel(target)} does not export")
    # Depth-first walk; a module met again while still on the path closes a circle.
    state, path_stack = {}, []

    def walk(node):
        state[node] = "open"
        path_stack.append(node)
        for target, _ in modules[node][0]:
            if target not in modules:
                continue
            if state.get(target) == "open":
                circle = path_stack[path_stack.index(target):] + [target]
                found.append("circle: " + " -> ".join(rel(p) for p in circle))
            elif target not in state:
                walk(target)
        path_stack.pop()
        state[node] = "done"

    for node in sorted(modules):
        if node not in state:
            walk(node)
    return found


class PageModules(unittest.TestCase):
    def test_the_checker_finds_what_it_looks_for(self):
        cases = [
            ("clean", {"a.js": "import { b } from './b.js';\n", "b.js": "export const b = 1;\n"}, []),
            ("circle", {"a.js": "import { b } from './b.js';\nexport const a = 1;\n",
                        "b.js": "import { c } from './c.js';\nexport const b = 1;\n",
                        "c.js": "import { a } from './a.js';\nexport function c() {}\n"},
             ["circle: a.js -> b.js -> c.js -> a.js"]),
            ("re-export closes a circle", {"a.js": "export { b } from './b.js';\nexport const a = 1;\n",
                                           "b.js": "import { a } from './a.js';\nexport let b = a;\n"},
             ["circle: a.js -> b.js -> a.js"]),
            ("missing name", {"a.js": "import { b, c as d } from './b.js';\n", "b.js": "export { x as b };\n"},
             ["a.js imports c that b.js does not export"]),
            ("missing module", {"sub/a.js": "import '../gone.js';\n"}, ["sub/a.js imports missing gone.js"]),
        ]
        for name, files, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for rel, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                    with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                        f.write(text)
                self.assertEqual(faults(root), expected)

    def test_the_pages_modules_resolve_and_form_no_circle(self):
        self.assertTrue(os.path.isfile(os.path.join(APP, "js", "main.js")), APP)
        self.assertEqual(faults(APP), [])


if __name__ == "__main__":
    unittest.main()
