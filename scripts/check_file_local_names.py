#!/usr/bin/env python3
"""Fails when two source files of one library define the same file-local name.

The libraries compile their sources in batches (KELVARA_UNITY_BUILD): a batch is one translation unit
holding several files, and which files share a batch changes whenever a file is added. Two files that each
define a name only they see (in an anonymous namespace, `static`, or a namespace-scope const/constexpr)
compile alone but not side by side. This check keeps every such name unique within its library, so any
batching compiles.

A file-local name is one declared at namespace scope inside an anonymous namespace (a function, type, alias,
variable, or an enumerator of an unscoped enum), or at any namespace scope with `static`, `const` or
`constexpr`. Nor may a file-local function share its name with a function another file of the library
defines in the same namespace: side by side, a call to either is ambiguous. Two identical aliases
(`using Style = Standard::TextStyle;`) may repeat: the language allows it. Names of the same text in
different libraries never meet and are not compared.

Usage: check_file_local_names.py [SOURCE_ROOT]   (default: the Sources folder beside this script's folder)
       check_file_local_names.py --self-test         (runs the check over small planted trees)
"""
import collections
import os
import re
import sys

# Each library's folders (relative to the source root) and the files it leaves out.
LIBRARIES = {
    "VoradezEdad": (["VoradezEdad"], []),
    "KelvaraModel": (["KelvaraApp/Model"], []),
    "KelvaraUI": (["KelvaraApp/Platform", "KelvaraApp/Style", "KelvaraApp/Shell", "KelvaraApp/Screens"],
                  ["KelvaraApp/Shell/main.cpp"]),
}

TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"|'
                    r"'(?:\\.|[^'\\\n])*'|^\s*#(?:[^\n]*\\\n)*[^\n]*", re.S | re.M)
IDENT = r"[A-Za-z_]\w*"
KEYWORDS = {"const", "constexpr", "static", "inline", "auto", "return", "operator", "if", "while", "for",
            "switch", "sizeof", "decltype", "noexcept", "alignas", "template", "typename", "struct", "class",
            "enum", "union", "using", "namespace", "extern", "thread_local", "mutable", "volatile",
            "unsigned", "signed", "int", "long", "short", "char", "bool", "double", "float", "void"}


def code_of(text):
    """The text with comments, strings, characters and preprocessor lines blanked out."""
    return TOKENS.sub(lambda m: " " if not m.group(0).startswith(("\"", "'", "R\"")) else '""', text)


def without_templates(statement):
    """The statement with its template argument lists and parenthesised groups after the name kept whole,
    but leading `template <...>` removed."""
    s = statement.strip()
    while s.startswith("template"):
        depth = 0
        for i, c in enumerate(s):
            if c == "<":
                depth += 1
            elif c == ">":
                depth -= 1
                if depth == 0:
                    s = s[i + 1:].strip()
                    break
        else:
            return s
    return s


def declared(statement, opener, body, variables_only=False):
    """(name, alias-target or None) pairs a namespace-scope statement declares. `opener` is "{" when the
    statement is followed by a body, ";" when it ends there; `body` is that body's text. With
    `variables_only`, only variables count (a const or constexpr function keeps its external linkage)."""
    s = " ".join(without_templates(statement).split())
    if not s or s.startswith(("namespace", "extern \"C\"", "friend", "static_assert", "Q_")):
        return []
    if variables_only and re.match(r"(using|enum|struct|class|union) ", s):
        return []
    m = re.match(r"using (" + IDENT + r") ?= ?(.*)$", s)
    if m:
        return [(m.group(1), " ".join(m.group(2).split()))]
    if s.startswith("using "):
        return []
    m = re.match(r"enum (class |struct )?(" + IDENT + r")?", s)
    if m:
        names = [(m.group(2), None)] if m.group(2) else []
        if opener == "{" and not m.group(1):
            for part in body.split(","):
                e = re.match(r"\s*(" + IDENT + r")", part)
                if e:
                    names.append((e.group(1), None))
        return names
    m = re.match(r"(?:struct|class|union) (?:\[\[\w+\]\] )?(" + IDENT + r")", s)
    if m:
        return [(m.group(1), None)] if opener == "{" or re.search(r"[={]", s) else []
    # A function: the last identifier before the first top-level "(", unless it is qualified (a member
    # defined out of its class) or an operator.
    parts = top_level_parts(s)
    first = re.split(r"[={]", parts[0], maxsplit=1)[0]
    paren = first.find("(")
    if paren > 0:
        before = first[:paren].rstrip()
        m = re.search(r"(::\s*)?~?(" + IDENT + r")$", before)
        if not m or m.group(1) or m.group(2) in KEYWORDS or "operator" in before or variables_only:
            return []
        return [(m.group(2), None)]
    # Variables: `T a = 1, b = 2;`, `T table[] = {...};`, `T a{1};`.
    names = []
    for k, part in enumerate(parts):
        left = re.split(r"[={]", part, maxsplit=1)[0].strip()
        m = re.search(r"(" + IDENT + r")\s*(?:\[[^\]]*\])*$", left)
        if m and m.group(1) not in KEYWORDS and (k > 0 or len(left.split()) >= 2):
            names.append((m.group(1), None))
    return names


def top_level_parts(statement):
    """The statement cut at the commas outside brackets: the declarators of `T a = 1, b = 2`."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(statement):
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth = max(0, depth - 1)
        elif c == "," and depth == 0:
            parts.append(statement[start:i])
            start = i + 1
    parts.append(statement[start:])
    return parts


def file_local_names(path):
    """(name, alias-target or None) of every file-local name `path` defines, and the names of the functions
    it defines at namespace scope for the whole library to call."""
    code = code_of(open(path, encoding="utf-8", errors="replace").read())
    found = []
    shared = []
    locals_by_scope = []

    def scope():
        return "::".join(n for n in names if n)
    # A stack of the open braces: "anon", "ns" (a named namespace) or "other" (anything else), and the
    # names of the named namespaces open.
    stack = []
    names = []
    statement = ""
    i = 0
    while i < len(code):
        c = code[i]
        at_namespace_scope = all(kind in ("anon", "ns") for kind in stack)
        if c == "{":
            if at_namespace_scope:
                s = " ".join(statement.split())
                if re.match(r"(inline )?namespace\s*$", s):
                    stack.append("anon")
                    statement = ""
                    i += 1
                    continue
                named = re.match(r"(inline )?namespace ([\w:]+)$", s)
                if named or s.startswith("extern \"C\""):
                    stack.append("ns")
                    names.append(named.group(2) if named else "")
                    statement = ""
                    i += 1
                    continue
                # Find the matching brace: its body, then whether a declaration goes on after it.
                depth, j = 1, i + 1
                while j < len(code) and depth:
                    depth += {"{": 1, "}": -1}.get(code[j], 0)
                    j += 1
                body = code[i + 1:j - 1]
                local = "anon" in stack or s.startswith("static ")
                constant = not local and re.match(r"(const|constexpr)\b", s)
                if local or constant:
                    found.extend(declared(statement, "{", body, variables_only=bool(constant)))
                elif re.search(r"\)\s*(const|noexcept|->[^{]*)?\s*$", s):
                    shared.extend((name, scope()) for name, _ in declared(statement, "{", body))
                # `struct X {...} x;` or `T a{1};` or `T table[] = {...};` continue to a ";".
                rest = re.match(r"\s*([^;{}]*);", code[j:])
                tail = rest.group(1).strip() if rest else ""
                if rest and (tail or "=" in s or not s.endswith(")")) and not s.endswith(")") \
                        and not re.search(r"\)\s*(const|noexcept|override|final|->[^{]*)?\s*$", s):
                    if local and tail and re.match(IDENT, tail):
                        found.extend((n, None) for n in re.findall(IDENT, tail))
                    i = j + rest.end()
                else:
                    i = j
                statement = ""
                continue
            stack.append("other")
        elif c == "}":
            if stack and stack.pop() == "ns":
                names.pop()
            statement = ""
        elif c == ";" and at_namespace_scope:
            s = " ".join(statement.split())
            if "anon" in stack or s.startswith("static "):
                found.extend(declared(statement, ";", ""))
            elif re.match(r"(const|constexpr)\b", s):
                found.extend(declared(statement, ";", "", variables_only=True))
            statement = ""
        elif at_namespace_scope:
            statement += c
            if c == ":" and re.search(r"\b(public|private|protected|case|default)\s*:$", statement):
                statement = ""
        i += 1
        if len(found) > len(locals_by_scope):
            locals_by_scope.extend([scope()] * (len(found) - len(locals_by_scope)))
    return [(name, alias, where) for (name, alias), where in zip(found, locals_by_scope)], shared


def clashes(root):
    """Lines naming each file-local name defined in two or more files of one library."""
    out = []
    for library, (folders, excluded) in LIBRARIES.items():
        where = collections.defaultdict(list)
        public = collections.defaultdict(set)
        for folder in folders:
            for directory, _, files in os.walk(os.path.join(root, folder)):
                for name in sorted(files):
                    path = os.path.join(directory, name)
                    rel = os.path.relpath(path, root)
                    if not name.endswith(".cpp") or rel in excluded:
                        continue
                    found, shared = file_local_names(path)
                    for local, alias, scope in set(found):
                        where[local].append((rel, alias, scope))
                    for name, scope in shared:
                        public[(name, scope)].add(rel)
        for local in sorted(where):
            places = where[local]
            files = sorted({rel for rel, _, _ in places})
            aliases = {alias for _, alias, _ in places}
            if len(files) > 1 and not (len(aliases) == 1 and None not in aliases):
                out.append(f"{library}: \"{local}\" is file-local in {len(files)} files, which a batched build "
                           f"may put side by side: {', '.join(files)}")
            elsewhere = sorted(set().union(*(public.get((local, scope), set()) for _, _, scope in places)) -
                               set(files))
            if elsewhere:
                out.append(f"{library}: \"{local}\" is file-local in {', '.join(files)} and a function of the "
                           f"library in {', '.join(elsewhere)}: side by side, a call to it is ambiguous")
    return out


# Two files of the engine, and the names the check must report for them.
SELF_TEST_CASES = [
    ("namespace {\nconstexpr int gap = 1;\n}\n", "namespace {\nconstexpr int gap = 2;\n}\n", ["gap"]),
    ("namespace {\nconstexpr double padX = 1, padY = 2;\n}\n", "namespace {\nint padY{3};\n}\n", ["padY"]),
    ("namespace {\nbool isDigit(char c) {\n    return c == '1';\n}\n}\n",
     "namespace vz {\nstatic bool isDigit(char c) { return c == '2'; }\n}\n", ["isDigit"]),
    ("namespace {\nstruct Descriptor {\n    int fd;\n};\n}\n",
     "namespace a::b {\nnamespace {\nclass Descriptor {};\n}\n}\n", ["Descriptor"]),
    ("namespace {\nenum Shade { light, dark };\n}\n", "namespace {\nconst char* dark = \"x\";\n}\n", ["dark"]),
    ("namespace {\nusing Kind = A::Kind;\n}\n", "namespace {\nusing Kind = B::Kind;\n}\n", ["Kind"]),
    ("namespace vz {\nconst int table[] = {1, 2};\n}\n", "namespace {\nint table(int) { return 0; }\n}\n",
     ["table"]),
    ("namespace vz {\nnamespace {\nint daysBefore(int days) {\n    return days;\n}\n}\n}\n",
     "namespace vz {\nint daysBefore(int days) {\n    return -days;\n}\nint S::f() const { return 0; }\n}\n",
     ["daysBefore"]),
    # Allowed: identical aliases, members defined out of their class, names inside functions and classes,
    # comments and strings, functions with external linkage that return a constant, and a function of
    # another namespace.
    ("namespace vz::Text {\nint joined(int a) {\n    return a;\n}\n}\n",
     "namespace vz {\nnamespace {\nint joined(int a) {\n    return a;\n}\n}\n}\n", []),
    ("namespace {\nusing Style = Standard::TextStyle;\n}\n", "namespace {\nusing Style = Standard::TextStyle;\n}\n",
     []),
    ("namespace {\nstruct Row {\n    int text() const;\n};\nint Row::text() const { return 1; }\n}\n",
     "namespace {\nvoid f() {\n    int text = 2;\n}\nstruct S {\n    int text;\n};\n}\n", []),
    ("// namespace { int gap; }\nconst char* s = \"namespace { int gap; }\";\n",
     "namespace {\nint gap = 1;\n}\n", []),
    ("namespace vz {\nconst std::vector<int>& systemLocations() {\n    static std::vector<int> v;\n    return v;\n}\n}\n",
     "namespace {\nconstexpr int systemLocations = 1;\n}\n", []),
]


def self_test():
    import tempfile
    failures = 0
    for number, (first, second, expected) in enumerate(SELF_TEST_CASES):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "VoradezEdad"))
            for name, text in (("A.cpp", first), ("B.cpp", second)):
                with open(os.path.join(root, "VoradezEdad", name), "w", encoding="utf-8") as out:
                    out.write(text)
            reported = sorted(re.findall(r'"(\w+)" is file-local', "\n".join(clashes(root))))
            if reported != sorted(expected):
                failures += 1
                print(f"case {number}: reported {reported}, expected {expected}")
    print(f"{len(SELF_TEST_CASES) - failures} of {len(SELF_TEST_CASES)} cases as expected")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "Sources")
    found = clashes(root)
    for line in found:
        print(line)
    if found:
        print("Give each its own name, or share the one piece from a header.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
