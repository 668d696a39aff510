"""The function each place of a C++ source lies in, as scripts/check-layers names a site.

A light reading, not a parser: comments, string and character literals and preprocessor
lines are blanked (their places kept), then the braces are followed. A brace opened
outside any function opens a function body when what precedes it reads as a definition
(a parameter list, then qualifiers, annotations spelled as upper-case macros, a trailing
return type or a constructor's initializers),
a lambda bound to a name at file scope when it follows `NAME = [...](...)`, a class when
`class`, `struct` or `union` names it, and anything else (a namespace, an enum, an
initializer) is followed only for its braces.

A function is named as its definition names it, with the classes around an inline member
(CFoo::Bar, CFoo::operator=, CFoo::~CFoo); a function holds its whole definition from its
header's first word, so a constructor's initializers (their calls and lambdas) belong to it, as
do the blocks, lambdas and local classes of its body. FILE_SCOPE names whatever lies outside
every function.
"""

import re

FILE_SCOPE = "-"

_QUALIFIERS = re.compile(
    r"(?:\s*(?:const\b|volatile\b|&&|&|noexcept\s*(?:\(\))?|override\b|final\b|mutable\b|constexpr\b|try\b"
    r"|throw\s*\(\)|__attribute__\s*\(\)))*\s*$")
# An annotation after a parameter list, as a macro spells it: ) NO_THREAD_SAFETY_ANALYSIS,
# ) REQUIRES(m_cs).
_ANNOTATION = re.compile(r"(?<=[)\w&])\s+[A-Z][A-Z0-9_]*\s*(?:\(\))?\s*$")
_TRAILING_RETURN = re.compile(r"\)\s*(?:[a-z&\s]|\(\))*->(?:[^()]|\(\))*$")
_NAME = re.compile(r"((?:[A-Za-z_]\w*(?:<[^<>()]*>)?\s*::\s*)*(?:operator\s*(?:\(\)|\[\]|new|delete|[^\w\s(]+)"
                   r"|~?[A-Za-z_]\w*))\s*$")
_NOT_NAMES = ("if", "for", "while", "switch", "catch", "return", "decltype", "alignas", "sizeof",
              "__attribute__", "requires", "noexcept", "static_assert")
# A constructor's initializers, ended (m_a(), m_b{}) or open at a member's brace (m_b{).
_INITIALIZERS = r"\)\s*(?:noexcept\s*(?:\(\))?\s*)?(?<!:):(?!:)\s*(?:[\w:<>]+\s*(?:\(\)|\{\})\s*,\s*)*[\w:<>]+\s*"
_INITIALIZED = re.compile(_INITIALIZERS + r"(?:\(\)|\{\})\s*$")
_INITIALIZING = re.compile(_INITIALIZERS + r"$")
_CLASS = re.compile(r"\b(?:class|struct|union)\b(?:\s*\[\[[^\]]*\]\])?\s+(?:[A-Z_][A-Z0-9_]*\s*(?:\(\))?\s+)?"
                    r"([A-Za-z_]\w*)")
_LAMBDA = re.compile(r"([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*=\s*\[[^\]]*\]\s*(?:\(\))?[^=]*$")


# A quote inside a number (1'000) separates digits; a raw string's prefix.
_SEPARATES_DIGITS = re.compile(r"(?<![\w'])[0-9][\w']*$")
_RAW = re.compile(r"(?<!\w)(?:u8|u|U|L)?R$")


def blank(text):
    """`text` with its comments, literals and preprocessor lines turned to spaces (each
    newline kept, so lines and columns stay where they were)."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            end = i
            while end < n and (text[end] != "\n" or text[end - 1] == "\\"):
                end += 1
            _clear(out, i, end)
            i = end
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            _clear(out, i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            _clear(out, i, end)
            i = end
        elif c == '"' or (c == "'" and not _SEPARATES_DIGITS.search(text, max(0, i - 64), i)):
            raw = _RAW.search(text, max(0, i - 4), i) if c == '"' else None
            if raw:
                delimiter = text[i + 1:text.find("(", i)]
                end = text.find(")" + delimiter + '"', i)
                end = n if end < 0 else end + len(delimiter) + 2
            else:
                end = i + 1
                while end < n and text[end] != c and text[end] != "\n":
                    end += 2 if text[end] == "\\" else 1
                end = min(end + 1, n)
            _clear(out, i + 1, end - 1)
            i = end
        else:
            i += 1
    return "".join(out)


def _clear(out, start, end):
    for k in range(start, end):
        if out[k] != "\n":
            out[k] = " "


def collapsed(header):
    """`header` on one line with what every parenthesis holds taken out: f(int a, g(b))
    reads f()."""
    out, depth = [], 0
    for c in " ".join(header.split()):
        if c == "(":
            if depth == 0:
                out.append(c)
            depth += 1
        elif c == ")":
            depth = max(depth - 1, 0)
            if depth == 0:
                out.append(c)
        elif depth == 0:
            out.append(c)
    return "".join(out)


def function_name(head):
    """The name a collapsed definition's header gives its function, or None when it
    defines none."""
    split = _INITIALIZED.search(head)
    if split:
        head = head[:split.start() + 1]
    if _TRAILING_RETURN.search(head):
        head = head[:head.rindex("->")]
    head = _without_annotations(head)
    if not head.endswith("()"):
        return None
    match = _NAME.search(head[:-2])
    if not match:
        return None
    name = re.sub(r"\s+", "", match.group(1))
    return None if name.split("::")[-1] in _NOT_NAMES else name


def _without_annotations(head):
    """A collapsed header with the qualifiers and annotations after its parameter list taken off."""
    head = head[:_QUALIFIERS.search(head).start()]
    while True:
        annotation = _ANNOTATION.search(head)
        if not annotation:
            return head
        before = head[:annotation.start()]
        before = before[:_QUALIFIERS.search(before).start()]
        if not before.endswith("()"):
            return head
        head = before


class Sites:
    """The function of every place of one source text."""

    def __init__(self, text):
        # Per line, the (column, function) where the function a place lies in changes.
        self._changes = {}
        # Every function defined and every class declared with a body, by full name.
        self.functions, self.classes = set(), set()
        self._read(blank(text))
        self._lines = sorted(self._changes)

    def function_at(self, number, column=0):
        """The function line `number` (from 1) lies in at `column`, or FILE_SCOPE."""
        name = FILE_SCOPE
        for line in self._lines:
            if line > number:
                break
            for at, function in self._changes[line]:
                if line < number or at <= column:
                    name = function
        return name

    def _mark(self, number, column, function):
        self._changes.setdefault(number, []).append((column, function))

    def _read(self, text):
        # ("function", name), ("block", None) inside one, ("class", name), ("outer", None)
        # for a namespace or an enum, ("init", None) for an initializer's braces.
        stack = []
        header, parens = "", 0
        # Where the header's first word lies: a function holds its whole definition, the
        # lambdas and calls of a constructor's initializers too.
        start = None
        number, column = 1, 0
        for c in text:
            top = stack[-1][0] if stack else None
            functions = [name for kind, name in stack if kind == "function"]
            if functions:
                if c == "{":
                    stack.append(("block", None))
                elif c == "}":
                    if stack.pop()[0] == "function":
                        self._mark(number, column + 1, functions[-2] if len(functions) > 1 else FILE_SCOPE)
                        header, start = "", None
            elif top == "init":
                if c == "{":
                    stack.append(("init", None))
                elif c == "}":
                    stack.pop()
                    if not stack or stack[-1][0] != "init":
                        header += "}"
            elif c == "{" and parens == 0:
                stack.append(self._opened(collapsed(header), stack))
                if stack[-1][0] == "function":
                    self._mark(*(start or (number, column)), stack[-1][1])
                    self.functions.add(stack[-1][1])
                elif stack[-1][0] == "class":
                    self.classes.add("::".join(name for kind, name in stack if kind == "class"))
                if stack[-1][0] == "init":
                    header += "{"
                else:
                    header, start = "", None
            elif c in "};" and parens == 0:
                if c == "}" and stack:
                    stack.pop()
                header, start = "", None
            else:
                header += c
                parens = max(parens + {"(": 1, ")": -1}.get(c, 0), 0) if parens else int(c == "(")
                if start is None and not c.isspace():
                    start = (number, column)
            if c == "\n":
                number, column = number + 1, 0
            else:
                column += 1

    @staticmethod
    def _opened(head, stack):
        classes = [name for kind, name in stack if kind == "class"]
        if _INITIALIZING.search(head):
            return "init", None
        name = function_name(head)
        if name:
            return "function", "::".join(classes + [name])
        lambda_ = _LAMBDA.search(head)
        if lambda_:
            return "function", "::".join(classes + [lambda_.group(1)])
        if "=" in head:
            return "init", None
        if re.search(r"\b(?:namespace|enum|extern)\b", head):
            return "outer", None
        named = _CLASS.findall(re.split(r"(?<!:):(?!:)", head)[0])
        return ("class", named[-1]) if named else ("init", None)
