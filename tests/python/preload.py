"""A small C library built for a test and preloaded into a child process
(LD_PRELOAD), to watch or refuse what the child's libraries ask of the C
library. The test is skipped where no C compiler is found."""
import shutil
import subprocess

import pytest


def build_preload(tmp_path, name, source):
    """Compiles `source` into tmp_path/<name>.so and returns its path."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip(f"no C compiler to build {name} with")
    (tmp_path / f"{name}.c").write_text(source)
    library = tmp_path / f"{name}.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(library), str(tmp_path / f"{name}.c"), "-ldl"],
                   check=True)
    return library
