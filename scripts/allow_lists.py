"""The allow lists of scripts/check-layers: what each admits, and that each only shrinks.

The POSIX list holds FILE:HEADER a line. The call list holds one site a line,
FILE:CALL | FUNCTION | CODE: the call as the check prints it, the function the line lies
in (as scripts/code_sites.py names it, FILE_SCOPE outside every function) and the code of
the line (its comment cut, its spaces joined). An entry admits one such line: a copy of it
in another function, or a second copy in the same one, needs an entry of its own.

Both lists only shrink against their base (a branch's merge base with main, or the branch
VANTYX_LAYERS_BASE names; on main itself HEAD for a changed list, else the commit before).
The call list is counted per file and call, so that an entry may follow the line it admits
when the line is edited; a site its file held at the base as it is now (a line a stricter
rule newly reads) is no growth.
"""

import os
import subprocess
import sys

from code_sites import Sites

# The branch whose merge base the allow-lists may not grow against (main unless set).
BASE_BRANCH_VARIABLE = "VANTYX_LAYERS_BASE"


def read_allow_list(root, name):
    """{(file, what): line number} of an allow-list; a missing list allows nothing."""
    allowed = {}
    try:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                entry = line.split("#", 1)[0].strip()
                if entry:
                    allowed[split_entry(entry)] = number
    except FileNotFoundError:
        pass
    return allowed


def split_entry(entry):
    """(file, what) of FILE:WHAT; a path holds no colon, a call may (::lstat)."""
    file, _, what = entry.partition(":")
    return file.strip(), what.strip()


def stale_entries(name, allowed, used, says):
    return [
        f"{name}:{number}: {file} no longer {says(what)}: remove the entry"
        for (file, what), number in sorted(allowed.items(), key=lambda item: item[1])
        if (file, what) not in used
    ]


def git(root, *args):
    """What git printed, or None when it failed or is missing."""
    try:
        done = subprocess.run(["git", "-C", root, *args], capture_output=True, text=True, check=False)
    except OSError:
        return None
    return done.stdout if done.returncode == 0 else None


def allow_list_base(root, name):
    """(commit, how it was chosen) to compare the allow-list `name` with, or None.

    On a branch: its merge base with the base branch (main, or origin/main in a clone that
    has no local main). Where HEAD lies on the base branch, a list changed in the work tree
    is held to HEAD, and an unchanged one to the commit before HEAD: each commit of main is
    held to its parent.
    None outside a git work tree whose top is ROOT, and without a base branch or history
    (a shallow clone): there is nothing to compare with, and the growth check is skipped.
    A base branch named in VANTYX_LAYERS_BASE that does not exist raises LookupError."""
    top = git(root, "rev-parse", "--show-toplevel")
    if top is None or os.path.realpath(top.strip()) != os.path.realpath(root):
        return None
    wanted = os.environ.get(BASE_BRANCH_VARIABLE)
    for branch in [wanted] if wanted else ["main", "origin/main"]:
        if git(root, "rev-parse", "--verify", "--quiet", branch + "^{commit}") is None:
            if wanted:
                raise LookupError(f"{BASE_BRANCH_VARIABLE}={wanted} names no commit")
            continue
        head = git(root, "rev-parse", "HEAD")
        base = git(root, "merge-base", "HEAD", branch)
        if head is None or base is None:
            return None
        if base.strip() != head.strip():
            return base.strip(), f"its merge base with {branch}"
        # HEAD lies on the base branch: a list changed in the work tree is held to HEAD.
        if git(root, "diff", "--quiet", "HEAD", "--", name) is None:
            return head.strip(), "the commit checked out"
        parent = git(root, "rev-parse", "--verify", "--quiet", "HEAD^")
        return (parent.strip(), "the commit before HEAD") if parent else None
    return None


def note_no_base(root):
    """Says on stderr that a git work tree had nothing to compare the allow-lists with."""
    if git(root, "rev-parse", "--show-toplevel") is not None:
        print("check-layers: no base commit to compare the allow-lists with (no main, or a shallow "
              "clone): their growth is not checked", file=sys.stderr)


def held_at_base(root, name, first=True):
    """(text of the list at its base, what the base is, {path now: path then} of the files
    renamed since, the base's commit), or a list of the one line that says why there is
    nothing to compare with (empty when nothing need be said). A missing base branch is
    said once, at the first list."""
    try:
        base = allow_list_base(root, name)
    except LookupError as e:
        return [f"{name}:0: {e}: nothing to compare the list with"] if first else []
    if base is None:
        if first:
            note_no_base(root)
        return []
    commit, chosen = base
    held = git(root, "show", f"{commit}:{name}")
    if held is None:
        return []  # a list its base did not hold starts here
    return held, f"{chosen} ({commit[:12]})", renamed_since(root, commit), commit


def grown_entries(root, name, allowed, first=True):
    """An entry that the allow-list did not hold at its base fails: the list only shrinks."""
    base = held_at_base(root, name, first)
    if isinstance(base, list):
        return base
    held, chosen, moved, _ = base
    before = set()
    for line in held.splitlines():
        entry = line.split("#", 1)[0].strip()
        if entry:
            before.add(split_entry(entry))
    return [
        f"{name}:{number}: {file}:{what} is new against {chosen}: "
        "the list only shrinks, move the call into platform/"
        for (file, what), number in sorted(allowed.items(), key=lambda item: item[1])
        if (file, what) not in before and (moved.get(file), what) not in before
    ]


def renamed_since(root, commit):
    """{path now: path at `commit`} of the files git sees renamed since then (work tree
    included): an entry follows its file when the file moves."""
    moved = {}
    for line in (git(root, "diff", "-M", "--name-status", commit) or "").splitlines():
        fields = line.split("\t")
        if len(fields) == 3 and fields[0].startswith("R"):
            moved[fields[2]] = fields[1]
    return moved


def split_site(line):
    """(file, call, function, code) of a call-list line FILE:CALL | FUNCTION | CODE, or None
    for a comment or a blank line; a line of the earlier form FILE:CALL | CODE has no
    function (None)."""
    if not line.strip() or line.lstrip().startswith("#"):
        return None
    key, _, rest = line.partition("|")
    file, call = split_entry(key)
    function, bar, code = rest.partition("|")
    if not bar:
        return file, call, None, joined(rest)
    return file, call, function.strip(), joined(code)


def joined(code):
    """The code of a line as the call list spells it: its comment cut, its spaces joined."""
    return " ".join(code.split("//", 1)[0].split())


class CallList:
    """The call list's sites, each admitting one line; a missing list admits nothing."""

    def __init__(self, root, name):
        self.name = name
        self.sites = {}  # (file, call, function, code): [line numbers of the list]
        self._used = {}
        self._lines = set()  # (file, line number, call) admitted
        try:
            with open(os.path.join(root, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    site = split_site(line)
                    if site:
                        self.sites.setdefault(site, []).append(number)
        except FileNotFoundError:
            pass

    def admits(self, path, number, call, function, code):
        """Whether an entry not used yet admits `call` on line `number` of `path`, in
        `function`, reading `code` (one entry for a call made twice on one line)."""
        if (path, number, call) in self._lines:
            return True
        site = (path, call, function, joined(code))
        if self._used.get(site, 0) >= len(self.sites.get(site, ())):
            return False
        self._used[site] = self._used.get(site, 0) + 1
        self._lines.add((path, number, call))
        return True

    def stale(self):
        """An entry no line admitted fails."""
        unused = []
        for (file, call, function, code), numbers in self.sites.items():
            for number in numbers[self._used.get((file, call, function, code), 0):]:
                unused.append((number, f"{self.name}:{number}: {file} has no line calling {call} in {function} "
                                       "that reads so: remove or mend the entry"))
        return [line for _, line in sorted(unused)]

    def grown(self, root):
        """A file that the list admits more sites of a call in than its base did fails,
        unless the file held those sites at the base."""
        base = held_at_base(root, self.name, first=False)
        if isinstance(base, list):
            return base
        held, chosen, moved, commit = base
        before = {}
        for line in held.splitlines():
            site = split_site(line)
            if site:
                before[site[:2]] = before.get(site[:2], 0) + 1
        now, last = {}, {}
        for site, numbers in self.sites.items():
            now[site[:2]] = now.get(site[:2], 0) + len(numbers)
            last[site[:2]] = max(last.get(site[:2], 0), *numbers)
        grown = []
        for (file, call), count in now.items():
            held_count = before.get((file, call), before.get((moved.get(file), call), 0))
            if count > held_count and count > self._held_sites(root, commit, moved.get(file, file), file, call):
                grown.append((last[(file, call)],
                              f"{self.name}:{last[(file, call)]}: {file}:{call} has {count} site(s) against "
                              f"{held_count} at {chosen}: the list only shrinks, move the call into its home"))
        return [line for _, line in sorted(grown)]

    def _held_sites(self, root, commit, then, file, call):
        """How many of the sites listed for `call` in `file` its file (then named `then`)
        held at `commit`."""
        text = git(root, "show", f"{commit}:{then}")
        if text is None:
            return 0
        sites = Sites(text)
        lines = {}
        for number, line in enumerate(text.splitlines(), 1):
            at = line.find(call.lstrip(":"))
            if at >= 0:
                key = (sites.function_at(number, at), joined(line))
                lines[key] = lines.get(key, 0) + 1
        return sum(min(len(numbers), lines.get((function, code), 0))
                   for (f, c, function, code), numbers in self.sites.items() if (f, c) == (file, call))


