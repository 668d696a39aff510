"""Every function body clang reads in the product's source files, with where its declaration starts.

The build's compile_commands.json gives each file its include folders and macros; clang's
own library (libclang, which the clang package brings) reads one file per call, as many
calls at once as this process may use cores. The system's and the libraries' headers the
product includes are read once into a precompiled header (one with Qt's, one without, the
templates they use instantiated there) that every call loads in place of reading them again,
and only the declarations of the file and of the project's headers are walked, not the
precompiled ones: without these, a call costs four to ten times as much. A file the compiler
cannot read so is read again without the precompiled header.
"""

import concurrent.futures
import ctypes
import json
import os
import re
import runpy
import shlex
import subprocess
import tempfile

ANGLE_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)
QT_HEADER = re.compile(r"^Qt?[A-Z]")

# libclang's cursor kinds: the ones that define a function, and a function's body.
FUNCTION_KINDS = {8, 21, 24, 25, 26, 30}  # function, method, constructor, destructor, conversion, template
COMPOUND, TRY, LAMBDA = 202, 224, 144
ERROR = 3  # a diagnostic's severity from error on
RECURSE, CONTINUE = 2, 1


class _Cursor(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("xdata", ctypes.c_int), ("data", ctypes.c_void_p * 3)]


class _Location(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p * 2), ("data", ctypes.c_uint)]


class _Range(ctypes.Structure):
    _fields_ = [("ptr", ctypes.c_void_p * 2), ("begin", ctypes.c_uint), ("end", ctypes.c_uint)]


class _String(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("flags", ctypes.c_uint)]


_VISIT = ctypes.CFUNCTYPE(ctypes.c_int, _Cursor, _Cursor, ctypes.c_void_p)
_SIGNATURES = {
    "clang_createIndex": (ctypes.c_void_p, [ctypes.c_int, ctypes.c_int]),
    "clang_disposeIndex": (None, [ctypes.c_void_p]),
    "clang_parseTranslationUnit2": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p),
                                                   ctypes.c_int, ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint,
                                                   ctypes.POINTER(ctypes.c_void_p)]),
    "clang_disposeTranslationUnit": (None, [ctypes.c_void_p]),
    "clang_getTranslationUnitCursor": (_Cursor, [ctypes.c_void_p]),
    "clang_visitChildren": (ctypes.c_uint, [_Cursor, _VISIT, ctypes.c_void_p]),
    "clang_getCursorLocation": (_Location, [_Cursor]),
    "clang_getCursorExtent": (_Range, [_Cursor]),
    "clang_getRangeStart": (_Location, [_Range]),
    "clang_Location_isFromMainFile": (ctypes.c_int, [_Location]),
    "clang_getExpansionLocation": (None, [_Location, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_uint),
                                          ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]),
    "clang_getRangeEnd": (_Location, [_Range]),
    "clang_isCursorDefinition": (ctypes.c_uint, [_Cursor]),
    "clang_CXXMethod_isDefaulted": (ctypes.c_uint, [_Cursor]),
    "clang_getNumDiagnostics": (ctypes.c_uint, [ctypes.c_void_p]),
    "clang_getDiagnostic": (ctypes.c_void_p, [ctypes.c_void_p, ctypes.c_uint]),
    "clang_disposeDiagnostic": (None, [ctypes.c_void_p]),
    "clang_getDiagnosticSeverity": (ctypes.c_int, [ctypes.c_void_p]),
    "clang_formatDiagnostic": (_String, [ctypes.c_void_p, ctypes.c_uint]),
    "clang_getCString": (ctypes.c_char_p, [_String]),
    "clang_disposeString": (None, [_String]),
}


def product_sources(root):
    """Every .cpp of the product, as the trace check walks it (tests, bench and fuzz aside)."""
    check = runpy.run_path(os.path.join(root, "scripts", "check-trace-names"))
    return [path for path in check["source_files"](root) if path.endswith(".cpp")]


def resource_folder():
    """clang++'s own headers' folder, or None without clang++."""
    try:
        run = subprocess.run(["clang++", "-print-resource-dir"], capture_output=True, text=True, timeout=60)
    except OSError:
        return None
    return run.stdout.strip() if run.returncode == 0 and run.stdout.strip() else None


def load_libclang(resource):
    """The libclang of clang++'s own version (LLVM/lib/clang/VERSION is its resource folder),
    or None."""
    try:
        lib = ctypes.CDLL(os.path.join(resource, "..", "..", "libclang.so.1"))
    except OSError:
        return None
    for name, (result, arguments) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = result, arguments
    return lib


class Compiler:
    """The compile database of BUILD, read for the files under ROOT."""

    def __init__(self, root, build, resource, lib):
        self.root, self.resource, self.lib = root, resource, lib
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
        # Repository path -> (file as the database names it, the flags that change what is read).
        self.units = {}
        for entry in entries:
            path = os.path.relpath(os.path.realpath(os.path.join(entry["directory"], entry["file"])), root)
            arguments = entry.get("arguments") or shlex.split(entry["command"])
            self.units.setdefault(path, (os.path.join(entry["directory"], entry["file"]), _kept(arguments[1:])))
        self.headers = {}
        # The files read again without the precompiled header.
        self.again = []

    def bodies(self, paths):
        """{path: (bodies as _definitions gives them, problem or None)} for every path."""
        workers = len(os.sched_getaffinity(0))
        with tempfile.TemporaryDirectory(prefix="code-sites-") as scratch:
            self._precompile(paths, scratch)
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                found = dict(zip(paths, pool.map(self._read, paths)))
            again = self.again = [path for path, (_, problem) in found.items() if problem]
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                found.update(zip(again, pool.map(lambda path: self._read(path, False), again)))
        return found

    def _precompile(self, paths, scratch):
        """One precompiled header per kind of file (with Qt or without), of the angle-bracket
        includes the product's files name."""
        names = set()
        for folder in {path.split("/")[0] for path in paths}:
            for directory, _, files in os.walk(os.path.join(self.root, folder)):
                for name in files:
                    if name.endswith((".h", ".cpp")):
                        with open(os.path.join(directory, name), encoding="utf-8", errors="replace") as f:
                            names.update(ANGLE_INCLUDE.findall(f.read()))
        made = []
        for qt in (False, True):
            kind = [self.units[path][1] for path in paths if _uses_qt(self.units[path][1]) == qt]
            if not kind:
                continue
            stem = os.path.join(scratch, "qt" if qt else "plain")
            with open(stem + ".h", "w", encoding="utf-8") as f:
                f.write("".join(f"#include <{name}>\n" for name in sorted(names) if qt or not QT_HEADER.match(name)))
            made.append((qt, stem + ".pch", subprocess.Popen(
                ["clang++", *_library_flags(kind), "-fpch-instantiate-templates", "-x", "c++-header", stem + ".h",
                 "-o", stem + ".pch"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
        for qt, header, maker in made:
            try:
                if maker.wait(timeout=600) == 0:
                    self.headers[qt] = header
            except subprocess.TimeoutExpired:
                maker.kill()
                maker.wait()

    def _read(self, path, with_headers=True):
        file, flags = self.units[path]
        header = self.headers.get(_uses_qt(flags)) if with_headers else None
        arguments = [*flags, "-resource-dir", self.resource, *(["-include-pch", header] if header else [])]
        lib = self.lib
        index = lib.clang_createIndex(1, 0)  # the precompiled header's declarations are not walked
        unit = ctypes.c_void_p()
        try:
            argv = (ctypes.c_char_p * len(arguments))(*[argument.encode() for argument in arguments])
            failed = lib.clang_parseTranslationUnit2(index, file.encode(), argv, len(arguments), None, 0, 0,
                                                     ctypes.byref(unit))
            if failed:
                return [], f"libclang could not parse it ({failed})"
            errors = self._errors(unit)
            if errors:
                return [], errors[0]
            return self._definitions(unit), None
        finally:
            if unit:
                lib.clang_disposeTranslationUnit(unit)
            lib.clang_disposeIndex(index)

    def _errors(self, unit):
        lib, errors = self.lib, []
        for i in range(lib.clang_getNumDiagnostics(unit)):
            diagnostic = lib.clang_getDiagnostic(unit, i)
            if lib.clang_getDiagnosticSeverity(diagnostic) >= ERROR:
                text = lib.clang_formatDiagnostic(diagnostic, 0)
                errors.append(lib.clang_getCString(text).decode(errors="replace"))
                lib.clang_disposeString(text)
            lib.clang_disposeDiagnostic(diagnostic)
        return errors

    def _definitions(self, unit):
        """Every function the main file defines with a body written (a defaulted one has
        none): [(body line, body column, declaration line, the function whose body holds
        it or None)], lambdas and the functions of classes declared in a function held by
        that function (a constructor's initializers are its own)."""
        lib, found = self.lib, {}

        def visit(cursor, parent, data):
            if not lib.clang_Location_isFromMainFile(lib.clang_getCursorLocation(cursor)):
                return CONTINUE
            if cursor.kind == LAMBDA or (cursor.kind in FUNCTION_KINDS and lib.clang_isCursorDefinition(cursor)
                                         and not lib.clang_CXXMethod_isDefaulted(cursor)):
                body = self._body(cursor)
                if body:
                    declared = _line_column(lib, lib.clang_getRangeStart(lib.clang_getCursorExtent(cursor)))
                    found.setdefault(body[0], (declared, body[1]))
            return RECURSE

        lib.clang_visitChildren(lib.clang_getTranslationUnitCursor(unit), _VISIT(visit), None)
        bodies = sorted(found.items())
        out = []
        for opening, (declared, closing) in bodies:
            # The innermost function whose definition (a constructor's initializers among it)
            # holds this one.
            holders = [(start, other) for other, (start, end) in bodies if start < declared and end > opening]
            out.append((*opening, declared[0], max(holders)[1] if holders else None))
        return out

    def _body(self, cursor):
        """Where a function's body opens and closes (a function-try-block's at its block),
        or None."""
        children = []

        def child(cursor, parent, data):
            children.append(cursor)
            return CONTINUE

        self.lib.clang_visitChildren(cursor, _VISIT(child), None)
        if children and children[-1].kind == TRY:
            return self._body(children[-1])
        if children and children[-1].kind == COMPOUND:
            extent = self.lib.clang_getCursorExtent(children[-1])
            return (_line_column(self.lib, self.lib.clang_getRangeStart(extent)),
                    _line_column(self.lib, self.lib.clang_getRangeEnd(extent)))
        return None


def _line_column(lib, location):
    line, column, offset, file = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_void_p()
    lib.clang_getExpansionLocation(location, ctypes.byref(file), ctypes.byref(line), ctypes.byref(column),
                                   ctypes.byref(offset))
    return line.value, column.value


def _kept(arguments):
    """The flags that change what the compiler reads: include folders, macros, the language."""
    kept, take_next = [], False
    for argument in arguments:
        if take_next:
            kept.append(argument)
            take_next = False
        elif argument in ("-I", "-isystem", "-D", "-U"):
            kept.append(argument)
            take_next = True
        elif argument.startswith(("-I", "-isystem", "-D", "-U", "-std=")):
            kept.append(argument)
    return kept


def _uses_qt(flags):
    return any("qt6" in flag.lower() for flag in flags)


def _library_flags(kind):
    """The flags a precompiled header is made with for files of one kind: every library folder
    and Qt macro one of them names, and the language (the project's own folders and macros
    are each file's)."""
    out = []
    for flags in kind:
        for i, flag in enumerate(flags):
            if i > 0 and flags[i - 1] == "-isystem":
                pair = ["-isystem", flag]
            elif flag.startswith(("-DQT_", "-std=")):
                pair = [flag]
            else:
                continue
            if not any(out[j:j + len(pair)] == pair for j in range(len(out))):
                out += pair
    return out
