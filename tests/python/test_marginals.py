"""Probabilities of chosen qubits that wide bonds surround: the read-out holds
little more than the values it returns, and the values are those of the
state, worked out here from its factors."""
import json
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from test_robustness import CHILD_PRELUDE, ONE_HEAP

# Bell pairs (j, PAIRS + BLOCK + j) around a block of BLOCK qubits, each
# turned by ry(ANGLE0 + ANGLE_STEP * i) alone: every bond across the block is
# 2^PAIRS wide, and all of the block's 2^BLOCK outcomes are possible.
PAIRS, BLOCK = 5, 12
ANGLE0, ANGLE_STEP = 0.3, 0.2
N = 2 * PAIRS + BLOCK
BLOCK_QUBITS = list(range(PAIRS, PAIRS + BLOCK))
LISTS = [
    BLOCK_QUBITS[::-1],
    [0, BLOCK_QUBITS[3], PAIRS + BLOCK, BLOCK_QUBITS[7], 1, N - 1],
    [N - 2, BLOCK_QUBITS[0], 4, BLOCK_QUBITS[-1], 2],
]

UNDER_A_CAP = CHILD_PRELUDE + """
    import json
    import HalcyonForgeLib as hfl
    qc = hfl.QuantumCircuit({n}, 0)
    for i in range({block}):
        qc.ry({angle0} + {step} * i, {pairs} + i)
    for j in range({pairs}):
        qc.h(j)
        qc.cx(j, {pairs} + {block} + j)
    result = hfl.BackendV2().run(qc, shots=1, precision="{precision}", performance="LIBERAL").result()
    result.get_probabilities(qubits_list=[0, 1])  # the threads of a read-out set up first
    soft, hard = cap_address_space(16)
    values = [result.get_probabilities(qubits_list=qubits) for qubits in {lists}]
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    print(json.dumps(values))
"""


def reference(qubits):
    """Bit i of the index is qubits[i]; the state is a product of the Bell
    pairs and the block's single qubits."""
    values = np.zeros(2 ** len(qubits))
    for index in range(len(values)):
        bit = {q: (index >> i) & 1 for i, q in enumerate(qubits)}
        p = 1.0
        for q in BLOCK_QUBITS:
            if q in bit:
                half = (ANGLE0 + ANGLE_STEP * (q - PAIRS)) / 2
                p *= math.sin(half) ** 2 if bit[q] else math.cos(half) ** 2
        for j in range(PAIRS):
            ends = [bit[q] for q in (j, PAIRS + BLOCK + j) if q in bit]
            p *= 0.5 if len(set(ends)) == 1 else (0.0 if ends else 1.0)
        values[index] = p
    return values


@pytest.mark.parametrize("precision, tolerance", [("double", 1e-12), ("single", 1e-6)])
def test_probabilities_between_wide_bonds_fit_in_little_more_than_the_answer(precision, tolerance):
    # The block's 4096 values and what contracts toward them fit in 16 MB;
    # its 4096 matrices of 32 x 32 bond values do not.
    script = textwrap.dedent(UNDER_A_CAP.format(n=N, block=BLOCK, pairs=PAIRS, angle0=ANGLE0, step=ANGLE_STEP,
                                                precision=precision, lists=LISTS))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, **ONE_HEAP))
    assert out.returncode == 0, out.stderr[-2000:]
    for qubits, values in zip(LISTS, json.loads(out.stdout)):
        assert np.allclose(values, reference(qubits), rtol=0, atol=tolerance), qubits
