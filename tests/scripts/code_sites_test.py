#!/usr/bin/env python3
"""scripts/code_sites.py on definitions of every shape, and against the compiler's own reading.

  code_sites_test.py [BUILD]   BUILD: a build folder whose compile_commands.json names the
                               real files the compiler reads (without it that case is
                               skipped with a message; without clang it fails)
"""

import os
import re
import sys
import time
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from code_sites import FILE_SCOPE, Sites  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compiler_bodies  # noqa: E402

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
    ("a lambda among the initializers",
     "CFoo::CFoo(CBus& bus)\n    : m_a(1),\n      m_b(bus, [this](int id) {\n        @x(id);\n      }) {}\n", "CFoo::CFoo"),
    ("a call among the initializers", "CFoo::CFoo() : m_a(@Make()) {\n}\n", "CFoo::CFoo"),
    ("a class's inline constructor with a lambda among its initializers",
     "class CFoo {\n public:\n  CFoo() : m_now([] { @return 1; }) {}\n};\n", "CFoo::CFoo"),
    ("noexcept", "void CFoo::Run() noexcept {\n  @x();\n}\n", "CFoo::Run"),
    ("noexcept of a condition", "void CFoo::Run() noexcept(false) {\n  @x();\n}\n", "CFoo::Run"),
    ("override", "class CFoo : public IBar {\n  void Run() override {\n    @x();\n  }\n};\n", "CFoo::Run"),
    ("const override annotated",
     "class CFoo {\n  int Run() const override REQUIRES(m) {\n    @return 1;\n  }\n};\n", "CFoo::Run"),
    ("final", "class CFoo final {\n  void Run() final { @x(); }\n};\n", "CFoo::Run"),
    ("a trailing return", "auto CFoo::Run() -> int {\n  @x();\n}\n", "CFoo::Run"),
    ("a trailing return of a template", "auto CFoo::Run() const -> std::vector<int> {\n  @x();\n}\n", "CFoo::Run"),
    ("a trailing return of a decltype",
     "template <typename F>\nauto Guarded(F&& call, decltype(call()) fallback) -> decltype(call()) {\n  @x();\n}\n",
     "Guarded"),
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


class AgainstTheCompiler(unittest.TestCase):
    def test_a_function_for_every_body_the_compiler_reads(self):
        if not BUILD or not os.path.isfile(os.path.join(BUILD, "compile_commands.json")):
            self.skipTest("no build folder with compile_commands.json given")
        resource = compiler_bodies.resource_folder()
        lib = compiler_bodies.load_libclang(resource) if resource else None
        self.assertIsNotNone(lib, "no clang++ or no libclang beside it (scripts/install-deps installs clang)")
        paths = compiler_bodies.product_sources(ROOT)
        started = time.monotonic()
        compiler = compiler_bodies.Compiler(ROOT, BUILD, resource, lib)
        self.assertEqual([path for path in paths if path not in compiler.units], [], "a product file is not in the build")
        found = compiler.bodies(paths)
        count = 0
        for path, (bodies, problem) in found.items():
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                text = f.read()
            lines, sites = text.split("\n"), Sites(text)
            with self.subTest(path):
                self.assertIsNone(problem, "the compiler could not read it")
                if sites.functions:
                    self.assertGreater(len(bodies), 0, "the compiler read no body in it")
            named = {}
            for line, column, _, _ in bodies:
                # The compiler counts bytes from 1; the reader characters from 0: just inside the brace.
                at = len(lines[line - 1].encode()[:column].decode(errors="ignore"))
                named[(line, column)] = sites.function_at(line, at)
            for line, column, declared, holder in bodies:
                count += 1
                function = named[(line, column)]
                with self.subTest(f"{path}:{line}"):
                    self.assertNotEqual(function, FILE_SCOPE, lines[line - 1])
                    if holder:
                        # A lambda, or a function of a class declared in a function: that function's.
                        self.assertEqual(function, named[holder], lines[line - 1])
                    else:
                        # The name the reader gives is the one the declaration spells.
                        header = "\n".join(lines[declared - 1:line])
                        self.assertIn(function.split("::")[-1], re.sub(r"\s+", "", header))
        print(f"compared {count} bodies in {len(found)} files in {time.monotonic() - started:.0f} s "
              f"({len(compiler.again)} read again without the precompiled header)", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
