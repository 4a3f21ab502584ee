"""Text drawings of circuits: print(qc), str/repr and draw(), to the console and to a file."""
import pytest

import HalcyonForgeLib as hfl

BOM = b"\xef\xbb\xbf"


def circuit(qubits, clbits=0, name="t", global_phase=0.0):
    """Registers q and, with classical bits, c."""
    if not clbits:
        return hfl.QuantumCircuit(qubits, 0, name=name, global_phase=global_phase)
    return hfl.QuantumCircuit(hfl.QuantumRegister(qubits, "q"), hfl.ClassicalRegister(clbits, "c"), name=name,
                              global_phase=global_phase)


def bell():
    qc = circuit(2, 2, "bell")
    qc.h(0)
    qc.cx(0, 1)
    qc.measure(0, 0)
    qc.measure(1, 1)
    return qc


BELL = (
    "Circuit Name: bell \n"
    "       ┌───┐     ┌───┐      \n"
    "q[0]: ■┤ H ├──■──┤ M ├───── \n"
    "       └───┘┌─┴─┐└─╥─┘┌───┐ \n"
    "q[1]: ■─────┤ X ├──║──┤ M ├ \n"
    "            └───┘  ║  └─╥─┘ \n"
    "c: 2/ ■════════════╩════╩══ \n"
    "                   0    1   \n"
)


def test_bell_circuit_draws_exactly():
    qc = bell()
    assert str(qc) == BELL
    assert repr(qc) == BELL


def test_draw_prints_what_str_returns(capsys):
    qc = bell()
    assert qc.draw() is None
    assert capsys.readouterr().out == BELL
    # Arguments that do not shape a text drawing change nothing.
    qc.draw(output="mpl", scale=2.0, style={"name": "x"}, interactive=True, reverse_bits=True, justify="right",
            vertical_compression="high", with_layout=False, initial_state=True, cregbundle=False, wire_order=[1, 0])
    assert capsys.readouterr().out == BELL
    with pytest.raises(TypeError):
        qc.draw(style=[1])


def test_draw_to_file_writes_utf8_with_byte_order_mark(tmp_path, capsys):
    qc = bell()
    path = tmp_path / "bell.txt"
    path.write_bytes(b"old content that is longer than nothing" * 10)
    qc.draw(filename=str(path))
    assert path.read_bytes() == BOM + BELL.encode("utf-8")
    assert capsys.readouterr().out == BELL


def test_draw_to_unwritable_file_raises_and_prints_nothing(tmp_path, capsys):
    qc = bell()
    with pytest.raises(RuntimeError, match="^Unable to open file for writing circuit$"):
        qc.draw(filename=str(tmp_path / "missing" / "bell.txt"))
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("fold", range(0, 11))
def test_fold_widths_up_to_ten_are_refused(fold, capsys):
    with pytest.raises(ValueError):
        bell().draw(fold=fold)
    assert capsys.readouterr().out == ""


def test_fold_width_must_be_a_32_bit_integer():
    with pytest.raises(TypeError):
        bell().draw(fold=2**31)


def test_folded_drawing_repeats_labels_and_never_folds_when_negative(capsys):
    qc = circuit(1, name="fold")
    for _ in range(6):
        qc.h(0)
    qc.draw(fold=30)
    assert capsys.readouterr().out == (
        "Circuit Name: fold \n"
        "       ┌───┐┌───┐┌───┐»\n"
        "q[0]: ■┤ H ├┤ H ├┤ H ├»\n"
        "       └───┘└───┘└───┘»\n"
        "«       ┌───┐┌───┐┌───┐ \n"
        "«q[0]: ■┤ H ├┤ H ├┤ H ├ \n"
        "«       └───┘└───┘└───┘ \n"
    )
    for fold in (-1, -50):
        qc.draw(fold=fold)
        lines = capsys.readouterr().out.splitlines()
        assert len(lines) == 4
        assert lines[2] == "q[0]: ■" + "┤ H ├" * 6 + " "


def test_header_shows_a_negative_global_phase():
    qc = circuit(1, name="n", global_phase=-0.5)
    assert str(qc).splitlines()[0] == "Circuit Name: n Global Phase: -0.500000"
    qc = circuit(1, name="n", global_phase=3.141592653589793 / 4)
    assert str(qc).splitlines()[0] == "Circuit Name: n Global Phase: 0.785398"


def test_conditioned_gate_draws_its_condition():
    qc = circuit(2, 2, "cond")
    qc.x(0).c_if(1, 1)
    assert str(qc) == (
        "Circuit Name: cond \n"
        "       ┌───┐       \n"
        "q[0]: ■┤ X ├────── \n"
        "       └─┬─┘       \n"
        "q[1]: ■──│──────── \n"
        "         │         \n"
        "c: 2/ ■══╧════════ \n"
        "         c[1] == 1 \n"
    )


def test_barrier_separates_gates_drawn_or_not(capsys):
    qc = circuit(2, name="bar")
    qc.h(0)
    qc.barrier([1])
    qc.h(1)
    assert str(qc) == (
        "Circuit Name: bar \n"
        "       ┌───┐         \n"
        "q[0]: ■┤ H ├──────── \n"
        "       └───┘ ╎ ┌───┐ \n"
        "q[1]: ■──────╎─┤ H ├ \n"
        "             ╎ └───┘ \n"
    )
    qc.draw(plot_barriers=False)
    assert capsys.readouterr().out == (
        "Circuit Name: bar \n"
        "       ┌───┐      \n"
        "q[0]: ■┤ H ├───── \n"
        "       └───┘┌───┐ \n"
        "q[1]: ■─────┤ H ├ \n"
        "            └───┘ \n"
    )


def test_swap_controlled_gate_and_toffoli():
    qc = circuit(3, name="sw")
    qc.swap(0, 2)
    qc.cz(2, 1)
    qc.ccx(0, 1, 2)
    rows = [
        " " * 21,
        "q[0]: ■" + "─╳─" + "─" * 5 + "──■──" + " ",
        " " * 8 + "│" + " " + "┌───┐" + "  │  " + " ",
        "q[1]: ■" + "─│─" + "┤ Z ├" + "──■──" + " ",
        " " * 8 + "│" + " " + "└─┬─┘" + "┌─┴─┐" + " ",
        "q[2]: ■" + "─╳─" + "──■──" + "┤ X ├" + " ",
        " " * 15 + "└───┘" + " ",
    ]
    assert str(qc) == "Circuit Name: sw \n" + "".join(row + "\n" for row in rows)
