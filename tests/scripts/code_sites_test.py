#!/usr/bin/env python3
"""scripts/code_sites.py on definitions of every shape, and against the compiler's own reading.

  code_sites_test.py [BUILD]   BUILD: a build folder whose compile_commands.json names the
                               real files the compiler reads (without it, or without
                               clang-query, that case is skipped with a message)
"""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from code_sites import FILE_SCOPE, Sites  # noqa: E402

BUILD = None

# (what, source, function): the function the place marked @ lies in.
ROWS = (
    ("a plain definition", "void CFoo::Run(int a) {\n  @x();\n}\n", "CFoo::Run"),
    ("an annotation after the parameters", "void CFoo::Unlock() NO_THREAD_SAFETY_ANALYSIS {\n  @x();\n}\n",
     "CFoo::Unlock"),
    ("an annotation with arguments", "HRESULT CFoo::Load() REQUIRES(m_cs) {\n  @x();\n}\n", "CFoo::Load"),
    ("two annotations", "HRESULT CFoo::Load(bool a) const REQUIRES(m_cs) EXCLUDES(m_a, m_b) {\n  @x();\n}\n",
     "CFoo::Load"),
    ("an annotation on a line of its own",
     "CHold::CHold(CMutex* mutex, int wait)\n    NO_THREAD_SAFETY_ANALYSIS {\n  @x();\n}\n", "CHold::CHold"),
    ("a try's annotation", "bool CFoo::Take() TRY_ACQUIRE(true, m_hMutex) {\n  @x();\n}\n", "CFoo::Take"),
    ("a destructor's annotation", "CHold::~CHold() RELEASE() {\n  @x();\n}\n", "CHold::~CHold"),
    ("an annotation before the initializers", "CHold::CHold(CMutex* m) ACQUIRE(m) : m_taken(m) {\n  @x();\n}\n",
     "CHold::CHold"),
    ("a function whose own name is upper case", "void CFoo::RUN() REQUIRES(m) {\n  @x();\n}\n", "CFoo::RUN"),
    ("initializers over several lines",
     "CFoo::CFoo(int a)\n    : CBase(a),\n      m_b(std::make_unique<CBar>(a, f(a))),\n      m_c{1, 2} {\n  @x();\n}\n",
     "CFoo::CFoo"),
    ("an initializer braced over lines", "CFoo::CFoo()\n    : m_a{\n          1,\n          2,\n      } {\n  @x();\n}\n",
     "CFoo::CFoo"),
    ("noexcept", "void CFoo::Run() noexcept {\n  @x();\n}\n", "CFoo::Run"),
    ("noexcept of a condition", "void CFoo::Run() noexcept(false) {\n  @x();\n}\n", "CFoo::Run"),
    ("override", "class CFoo : public IBar {\n  void Run() override {\n    @x();\n  }\n};\n", "CFoo::Run"),
    ("const override annotated",
     "class CFoo {\n  int Run() const override REQUIRES(m) {\n    @return 1;\n  }\n};\n", "CFoo::Run"),
    ("final", "class CFoo final {\n  void Run() final { @x(); }\n};\n", "CFoo::Run"),
    ("a trailing return", "auto CFoo::Run() -> int {\n  @x();\n}\n", "CFoo::Run"),
    ("a trailing return of a template", "auto CFoo::Run() const -> std::vector<int> {\n  @x();\n}\n", "CFoo::Run"),
    ("beside a defaulted member",
     "struct CFoo {\n  CFoo() = default;\n  bool operator==(const CFoo&) const = default;\n  void Run() {\n    @x();\n  }\n};\n",
     "CFoo::Run"),
    ("a defaulted member is no body", "struct CFoo {\n  CFoo() = default;\n  @int m_a = 0;\n};\n", FILE_SCOPE),
    ("a class with an annotation", "class CAPABILITY(\"mutex\") CMutex {\n  void Lock() ACQUIRE() {\n    @x();\n  }\n};\n",
     "CMutex::Lock"),
    ("an operator", "bool CFoo::operator==(const CFoo& other) const noexcept {\n  @return true;\n}\n",
     "CFoo::operator=="),
    ("a template", "template <typename T>\nT CFoo::Get() const {\n  @return T();\n}\n", "CFoo::Get"),
    ("after a function", "void A() {}\n@int b = 0;\n", FILE_SCOPE),
)


class Rows(unittest.TestCase):
    def test_each_definition_is_read(self):
        for what, source, function in ROWS:
            with self.subTest(what):
                at = source.index("@")
                line = source.count("\n", 0, at) + 1
                column = at - (source.rfind("\n", 0, at) + 1)
                sites = Sites(source.replace("@", " "))
                self.assertEqual(sites.function_at(line, column), function, source)


# Every function body the compiler reads in a file of its own (lambdas and what it makes
# itself aside), with the place its declaration starts.
MATCHER = ('match compoundStmt(hasParent(functionDecl(isDefinition(), isExpansionInMainFile(), unless(isImplicit()), '
           'unless(cxxMethodDecl(ofClass(cxxRecordDecl(isLambda()))))).bind("f"))).bind("body")')
# Real files with annotated bodies, initializers over lines, overrides and operators.
REAL_FILES = (
    "storage/service/storage_mutex.cpp",
    "storage/service/service_storage_manager.cpp",
    "storage/engine/blocks/block_storage.cpp",
    "transfer_program/lan/lan_receive.cpp",
)
BOUND = re.compile(r'^(\S+?):(\d+):(\d+): note: "(f|body)" binds here', re.M)


class AgainstTheCompiler(unittest.TestCase):
    def test_a_function_for_every_body_the_compiler_reads(self):
        if not BUILD or not os.path.isfile(os.path.join(BUILD, "compile_commands.json")):
            self.skipTest("no build folder with compile_commands.json given")
        if not shutil.which("clang-query"):
            self.skipTest("no clang-query (scripts/install-deps installs clang's tools)")
        with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
            compiled = {os.path.realpath(entry["file"]): entry["file"] for entry in json.load(f)}
        names = {compiled[os.path.join(ROOT, path)]: path for path in REAL_FILES
                 if os.path.join(ROOT, path) in compiled}
        self.assertEqual(len(names), len(REAL_FILES), "a real file is not in the build")
        run = subprocess.run(["clang-query", "-p", BUILD, "-c", "set output diag", "-c", MATCHER, *names],
                             capture_output=True, text=True, timeout=600)
        found = {path: 0 for path in REAL_FILES}
        read = {}
        for block in run.stdout.split("\nMatch #"):
            bound = {match.group(4): (match.group(1), int(match.group(2)), int(match.group(3)))
                     for match in BOUND.finditer(block)}
            path = names.get(bound.get("body", ("",))[0])
            if not path or "f" not in bound:
                continue
            found[path] += 1
            (_, line, column), declared = bound["body"], bound["f"][1]
            if path not in read:
                with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                    text = f.read()
                read[path] = (text.split("\n"), Sites(text))
            lines, sites = read[path]
            function = sites.function_at(line, column)  # column from 1: just inside the brace
            with self.subTest(f"{path}:{line}"):
                self.assertNotEqual(function, FILE_SCOPE, lines[line - 1])
                # The name the reader gives is the one the declaration spells.
                header = "\n".join(lines[declared - 1:line])
                self.assertIn(function.split("::")[-1], re.sub(r"\s+", "", header))
        for path, count in found.items():
            self.assertGreater(count, 0, f"the compiler read no body of {path}:\n{run.stderr[-2000:]}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
