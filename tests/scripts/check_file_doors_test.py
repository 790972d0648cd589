#!/usr/bin/env python3
"""scripts/check-file-doors over a small tree: each way past the file door is
named with its file and line, what the list allows (with a reason) and what
only looks like an open (a member's open, a comment, a string) is not, and a
listed place that is gone is named too."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-file-doors"

# Each line, and whether the check must name it.
OPENS = [
    ('std::FILE* f = std::fopen(path, "r");', True),
    ("std::ifstream in(path);", True),
    ("std::ofstream out(path, std::ios::trunc);", True),
    ("std::fstream both(path);", True),
    ("std::wifstream wide(path);", True),
    ("const int fd = ::open(path, O_RDONLY);", True),
    ("const int at = openat(dir, name, O_RDONLY);", True),
    ("void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);", True),
    ("LocalFileInputSource source(systemId);", True),
    ("parser->parse(path.c_str());", True),
    ("std::filesystem::copy_file(from, to);", True),
    ("posix_spawn_file_actions_addopen(&actions, 0, name, O_RDONLY, 0);", True),
    ("int fd = korvex::platform::openFile(path, FileOpenMode::kRead);", False),
    ("file.open(path);", False),
    ("bool Reader::open(const std::string& path) {", False),
    ('report("fopen( failed");', False),
    ("// std::ifstream in(path) was here", False),
    ("parser->parse(source);", False),
]


# In the search program, each line, and whether the check must name it: a
# file it writes goes through the ending's gate.
SEARCH_OPENS = [
    ('std::FILE* f = korvex::platform::openFileStream(path.c_str(), "wb");', True),
    ("std::FILE* f = korvex::platform::openFileStream(path.c_str(), mode);", True),
    ('m_file = tessolin::openFile(path.c_str(), "w", true);', True),
    ("korvex::platform::RegularFileOutput out(path, std::ios::trunc);", True),
    ('std::FILE* f = korvex::platform::openFileStream(path.c_str(), "rb");', False),
    ('CopySource in(tessolin::openFile(name.c_str(), "r", true));', False),
    ('std::FILE* f = tessolin::openSearchFile(path, "w");', False),
]


class CheckFileDoors(unittest.TestCase):
    def run_check(self, root, allowed_text):
        allowed = root / "allowed"
        allowed.write_text(allowed_text)
        return subprocess.run([sys.executable, str(CHECK), str(root), str(allowed)],
                              capture_output=True, text=True)

    def test_names_each_way_past_the_door(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "src" / "a").mkdir(parents=True)
            (root / "tools").mkdir()
            lines = ["#include <fcntl.h>"] + [line for line, _ in OPENS]
            (root / "src/a/opens.cpp").write_text("\n".join(lines) + "\n")
            (root / "tools/door.cpp").write_text('FILE* f = fopen(p, "r");\n')
            run = self.run_check(root, "tools/door.cpp -- the door of this tree\n"
                                       "src/gone.cpp -- no longer there\n")
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            for number, (line, named) in enumerate(OPENS, 2):
                with self.subTest(line=line):
                    self.assertEqual(f"src/a/opens.cpp:{number}:" in run.stdout, named, run.stdout)
            self.assertNotIn("tools/door.cpp", run.stdout)
            self.assertIn("'src/gone.cpp' is allowed but no longer found", run.stdout)

    def test_names_what_the_search_program_writes_past_its_door(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for where in ("src/nph_korvex/output", "src/tessolin", "tools"):
                (root / where).mkdir(parents=True)
            lines = [line for line, _ in SEARCH_OPENS]
            (root / "src/nph_korvex/output/writes.cpp").write_text("\n".join(lines) + "\n")
            # Elsewhere a write by the file door is no search's file.
            (root / "src/tessolin/writes.cpp").write_text(lines[0] + "\n")
            run = self.run_check(root, "")
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            for number, (line, named) in enumerate(SEARCH_OPENS, 1):
                with self.subTest(line=line):
                    self.assertEqual(f"src/nph_korvex/output/writes.cpp:{number}:" in run.stdout,
                                     named, run.stdout)
            self.assertNotIn("src/tessolin/writes.cpp", run.stdout)

    def test_a_clean_tree_passes_and_a_place_needs_a_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "src").mkdir()
            (root / "tools").mkdir()
            (root / "src/reader.cpp").write_text("korvex::platform::RegularFileInput in(path);\n")
            self.assertEqual(self.run_check(root, "").returncode, 0)
            run = self.run_check(root, "src/reader.cpp\n")
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("gives no reason", run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
