"""What the benches share for running a case in a child interpreter, ours or
the one that has qiskit-aer (named by AER_PYTHON, default this one)."""
import json
import os
import subprocess
import sys


def aer_python():
    """The interpreter that can import qiskit-aer, or None: no comparison."""
    python = os.environ.get("AER_PYTHON", sys.executable)
    try:
        probe = subprocess.run([python, "-c", "import qiskit_aer, qiskit"], capture_output=True)
    except OSError:  # no such interpreter
        return None
    return python if probe.returncode == 0 else None


def run_json(python, program, args, **how):
    """Runs the program text with args in a child of `python` (started as
    subprocess.run's further arguments `how` say: env, preexec_fn) and
    returns its last line of output read as JSON, or {"error": its last
    line of errors}."""
    out = subprocess.run([python, "-c", program] + [str(a) for a in args], capture_output=True, text=True, **how)
    if out.returncode != 0:
        return {"error": (out.stderr.strip().splitlines() or ["exit %d" % out.returncode])[-1]}
    return json.loads(out.stdout.strip().splitlines()[-1])
