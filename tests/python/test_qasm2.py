"""The OpenQASM 2.0 loader: a corpus of real programs simulated against an
independent dense reference, round trips of the writer's output, the
statements one by one, exact error reports, includes and bounds on hostile
input."""
import contextlib
import io
import pathlib
import re

import numpy as np
import pytest

import HalcyonForgeLib as hfl
from threads_meanwhile import processor_time_watchdog
from qasm_reference import reference_probabilities

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "qasm2"
GOLDEN = pathlib.Path(__file__).resolve().parents[1] / "cpp" / "text" / "qasm_golden"
MULTI_CONTROLLED = ("c3x", "c4x", "rc3x", "c3sqrtx")
CORPUS = sorted((DATA / "mqt_bench").glob("*.qasm")) + sorted((DATA / "statements").glob("*.qasm"))
HEADER = 'OPENQASM 2.0;\ninclude "qelib1.inc";\n'


@pytest.fixture(autouse=True)
def double_precision():
    """Runs in double precision unless a test asks otherwise."""
    hfl.BackendV2().run(hfl.QuantumCircuit(1, 1), precision="double")
    yield
    hfl.BackendV2().run(hfl.QuantumCircuit(1, 1), precision="single")


def probabilities(qc):
    result = hfl.BackendV2().run(qc, shots=1, precision="double", performance="LIBERAL").result()
    return np.asarray(result.get_probabilities())


def skip_without_multi_controlled(text):
    for name in MULTI_CONTROLLED:
        if re.search(rf"^{name} ", text, re.M) and not hasattr(hfl.QuantumCircuit, "c3x"):
            pytest.skip(f"{name} is not part of this build yet")


def without_measurements(text):
    return "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("measure"))


def lines_of(qc):
    """The instruction lines of the circuit's own OpenQASM 2.0 text."""
    body = qc.qasm().split("// Instructions\n", 1)[1]
    return [line for line in body.splitlines() if line]


def report(capsys, text, **kwargs):
    with pytest.raises(RuntimeError) as error:
        hfl.qasm2().loads(text, **kwargs)
    assert str(error.value) == "Error importing QASM2 source file."
    return capsys.readouterr().out


# --------------------------------------------------------------------- corpus


def test_corpus_is_present():
    assert len(list((DATA / "mqt_bench").glob("*.qasm"))) >= 30
    assert (DATA / "mqt_bench" / "LICENSE").read_text().startswith("MIT License")


@pytest.mark.parametrize("path", CORPUS, ids=lambda p: p.name)
def test_corpus_programs_simulate_like_the_reference(path):
    skip_without_multi_controlled(path.read_text())
    qc = hfl.qasm2().load(str(path))
    assert qc.name == path.name
    text = without_measurements(path.read_text())
    again = hfl.qasm2().loads(text)
    expected = reference_probabilities(text)
    assert again.num_qubits == int(round(np.log2(len(expected))))
    # The engine drops singular values below 1e-4 of the largest even with an
    # unlimited bond, so entangled circuits are checked to that level.
    assert np.allclose(probabilities(again), expected, atol=1e-4)


def test_includes_resolve_beside_the_including_file():
    path = DATA / "statements" / "includes" / "main.qasm"
    qc = hfl.qasm2().load(str(path))
    text = path.read_text().replace('include "lib/gates.inc";',
                                    (DATA / "statements/includes/lib/more.inc").read_text() +
                                    'gate twist(t) a, b { rzz(t) a, b; more a; }')
    assert np.allclose(probabilities(qc), reference_probabilities(text), atol=1e-6)


@pytest.mark.parametrize("path", sorted(GOLDEN.glob("*.qasm")), ids=lambda p: p.name)
def test_writer_golden_texts_load_back(path):
    text = path.read_text()
    skip_without_multi_controlled(text)
    qc = hfl.qasm2().loads(text)
    stripped = without_measurements(text)
    # "delay" is a keyword of the reference parser's language.
    reference = reference_probabilities(re.sub(r"\bdelay\b", "wait", stripped))
    assert np.allclose(probabilities(hfl.qasm2().loads(stripped)), reference, atol=1e-6)
    # Loading the circuit's own text again gives the same text.
    assert hfl.qasm2().loads(qc.qasm()).qasm() == qc.qasm()


def test_round_trip_of_built_circuits():
    qc = hfl.QuantumCircuit(3, 3)
    qc.h(0)
    qc.cx(0, 1)
    qc.rz(0.123456789, 2)
    qc.u(0.1, -0.2, 1e-9, 1)
    qc.ecr(1, 2)
    qc.iswap(0, 2)
    qc.rzx(0.4, 2, 0)
    qc.ryy(-0.3, 0, 1)
    qc.csdg(1, 0)
    qc.r(0.2, 0.3, 2)
    text = qc.qasm()
    again = hfl.qasm2().loads(text)
    assert np.allclose(probabilities(again), probabilities(qc), atol=1e-9)
    assert np.allclose(probabilities(again), reference_probabilities(text), atol=1e-9)


# ----------------------------------------------------------------- statements


def test_broadcasting_follows_the_language():
    qc = hfl.qasm2().loads(HEADER + "qreg a[2]; qreg b[2]; qreg c[1];\n"
                           "h a; cx a, b; cx c[0], b; barrier a, c; rz(0.5) b; crz(0.25) a[1], b;\n")
    half, quarter = "5.00000000000000000e-01", "2.50000000000000000e-01"
    assert lines_of(qc) == [
        "h a[0];", "h a[1];", "cx a[0], b[0];", "cx a[1], b[1];", "cx c[0], b[0];", "cx c[0], b[1];",
        "barrier a[0];", "barrier a[1];", "barrier c[0];", f"rz({half}) b[0];", f"rz({half}) b[1];",
        f"crz({quarter}) a[1], b[0];", f"crz({quarter}) a[1], b[1];"]
    # Whole registers of different sizes cannot be paired.
    with pytest.raises(RuntimeError):
        hfl.qasm2().loads(HEADER + "qreg a[2]; qreg b[3]; cx a, b;")


def test_measure_reset_and_conditions():
    qc = hfl.qasm2().loads(HEADER + "qreg q[2]; qreg anc[1]; creg c[2]; creg f[1];\n"
                           "measure q -> c; measure anc[0] -> f[0]; reset q;\n"
                           "if (c == 3) x q[0]; if (f == 1) measure q[1] -> c[1];\n"
                           "if (c == 2) reset anc; if (c == 1) barrier q;\n")
    assert lines_of(qc) == [
        "measure q[0] -> c[0];", "measure q[1] -> c[1];", "measure anc[0] -> f[0];", "reset q[0];",
        "reset q[1];", "if (c == 3) x q[0];", "if (f == 1) measure q[1] -> c[1];", "if (c == 2) reset anc[0];",
        "barrier q[0];", "barrier q[1];"]


def test_conditioned_user_gate_conditions_every_body_gate():
    qc = hfl.qasm2().loads(HEADER + "gate g a, b { h a; barrier a, b; cx a, b; }\n"
                           "qreg q[2]; creg c[1]; if (c == 1) g q[0], q[1];\n")
    assert lines_of(qc) == ["if (c == 1) h q[0];", "barrier q[0];", "barrier q[1];", "if (c == 1) cx q[0], q[1];"]


def test_bit_conditions_are_one_bit_conditions():
    qc = hfl.qasm2().loads(HEADER + "qreg q[1]; creg c[3]; if (c[2] == 1) x q[0];\n")
    assert re.search(r"if \(c\[2\] *== 1\) x q\[0\];", qc.qasm3())


def test_the_built_in_gates_u_and_cx():
    qc = hfl.qasm2().loads(HEADER + "gate g a, b { U(0.1, 0.2, 0.3) a; CX a, b; }\n"
                           "qreg q[2]; U(pi, 0, pi) q[1]; CX q[1], q[0]; g q[0], q[1];\n")
    assert qc.count_ops() == {"u": 2, "cx": 2}


def test_statements_after_declarations_on_one_line_run():
    qc = hfl.qasm2().loads("OPENQASM 2.0; include \"qelib1.inc\"; qreg q[1]; x q[0]; creg c[1]; h q[0];")
    assert lines_of(qc) == ["x q[0];", "h q[0];"]


# Line ends are blanks between any two tokens of a statement; "|" marks a
# line break after the statement's first word.
BROKEN_STATEMENTS = ["x|q[0];", "cx|q[0], q[1];", "rx|(0.5) q[0];", "U|(0.1, 0.2, 0.3) q[1];", "g|q[0], q[1];",
                     "k|(0.25) q[1];", "barrier|q[0];", "reset|q[0];", "if (c==0) x|q[0];",
                     "if (c == 0) rx|(0.5) q[1];", "measure|q[0] -> c[0];"]
LINE_BREAKS = ["\n", "\r\n", " \n ", "\t\r\n\t", "\r"]


@pytest.mark.parametrize("statement", BROKEN_STATEMENTS)
def test_a_line_break_after_the_first_word_of_a_statement(statement):
    program = HEADER + "qreg q[2]; creg c[2]; gate g a, b { h a; cx a, b; } gate k(t) a { rz(t) a; }\n"
    expected = lines_of(hfl.qasm2().loads(program + statement.replace("|", " ")))
    assert expected
    for line_break in LINE_BREAKS:
        assert lines_of(hfl.qasm2().loads(program + statement.replace("|", line_break))) == expected, line_break


# A program with every kind of statement, written as its tokens: a line break
# may stand between any two of them.
TOKENS = ('OPENQASM 2.0 ; include "qelib1.inc" ; qreg q [ 3 ] ; creg c [ 2 ] ; '
          "gate g ( t , u ) a , b { rx ( t / 2 ) a ; CX a , b ; U ( u , 0 , - pi ) b ; } "
          "reset q [ 2 ] ; h q [ 0 ] ; U ( 0.3 , 0.2 , - 0.1 ) q [ 2 ] ; cx q [ 0 ] , q [ 1 ] ; "
          "rx ( pi / 3 ) q [ 1 ] ; g ( 0.7 , sin ( 0.4 ) ) q [ 1 ] , q [ 2 ] ; barrier q ; "
          "if ( c == 1 ) x q [ 0 ] ; ry ( 0.9 ) q ; measure q [ 0 ] -> c [ 0 ] ; opaque o a ;").split()


def test_a_line_break_between_any_two_tokens():
    one_line = " ".join(TOKENS)
    expected = hfl.qasm2().loads(one_line)
    # The state against the dense reference (which leaves the false condition
    # out, as the load does not apply it) ...
    unmeasured = one_line[:one_line.index("measure")]
    assert np.allclose(probabilities(hfl.qasm2().loads(unmeasured)), reference_probabilities(unmeasured),
                       atol=1e-9)
    # ... and every variant gives the same circuit.
    for k in range(1, len(TOKENS)):
        line_break = LINE_BREAKS[k % len(LINE_BREAKS)]
        text = " ".join(TOKENS[:k]) + line_break + " ".join(TOKENS[k:])
        assert lines_of(hfl.qasm2().loads(text)) == lines_of(expected), repr(text)
    for line_break in LINE_BREAKS:
        assert lines_of(hfl.qasm2().loads(line_break.join(TOKENS))) == lines_of(expected), repr(line_break)


def test_header_forms():
    for header in ["OPENQASM 2.0;", "OPENQASM\n2.0;", "OPENQASM 2.0.1;", "OPENQASM 2.0;\nOPENQASM 3;"]:
        qc = hfl.qasm2().loads(header + "\nqreg q[1]; x q[0];", strict=False)
        assert lines_of(qc) == ["x q[0];"], header


def test_numbers_and_expressions():
    cases = {"0.5": 0.5, ".5": 0.5, "1e-3": 1e-3, "2E+2": 200.0, "1.5e3": 1500.0, "-2*3": -6.0, "--2": 2.0,
             "2+3*4": 14.0, "8/2/2": 2.0, "7 % 4": -1.0, "pi/2": np.pi / 2, "PI": np.pi, "sin(pi/2)": 1.0,
             "ln(1)": 0.0, "(1+2)*(3-1)": 6.0, "1e-400": 0.0}
    # Angles through the simulation: rz(a) then a Hadamard sandwich gives sin^2(a/2).
    for text, value in cases.items():
        qc = hfl.qasm2().loads(HEADER + f"qreg q[1]; h q[0]; rz({text}) q[0]; h q[0];")
        assert np.isclose(probabilities(qc)[1], np.sin(value / 2) ** 2, atol=1e-12), text


# A number is one word: a blank, a line end or a comment inside it ends it,
# and the exponent's mark takes its sign and digits right after it. `rz(2 e
# 3)` was rz(2000) and `rz(2e)` rz(2); each is now refused where the word
# that no longer belongs stands, on every road, in a statement and in a gate
# body alike ("|" marks the caret's place; a body's text is checked under its
# closing parenthesis).
NUMBER_ROADS = {
    "qasm2.loads": lambda text, path: hfl.qasm2().loads(text),
    "qasm2.load": lambda text, path: hfl.qasm2().load(path),
    "from_qasm_str": lambda text, path: hfl.QuantumCircuit.from_qasm_str(text),
    "from_qasm_file": lambda text, path: hfl.QuantumCircuit.from_qasm_file(path),
    "run": lambda text, path: hfl.BackendV2().run(path, shots=2),
    "run async": lambda text, path: hfl.BackendV2().run(path, shots=2, mode="async"),
}
SPLIT_NUMBERS = [
    ("rz(2 |e 3) q[0];", 18), ("rz(2 |e3) q[0];", 18), ("rz(1.5 |e-3) q[0];", 18), ("rz(1 |.5) q[0];", 18),
    ("rz(1. |5) q[0];", 18), ("rz(2|e 3) q[0];", 19), ("rz(2|e) q[0];", 19), ("rz(2e|+) q[0];", 19),
    ("rz(1.5e|- 3) q[0];", 19), ("rz(1.5e|-/**/3) q[0];", 19), ("rz(2|e\n3) q[0];", 19),
    ("gate g a { rz(2 e 3|) a; }\ng q[0];", 18), ("gate g a { rz(1 .5|) a; }", 18), ("gate g a { rz(2e|) a; }", 21),
]


@pytest.mark.parametrize("statement, code", SPLIT_NUMBERS)
def test_a_number_ends_where_its_characters_stop_standing_together(tmp_path, capsys, statement, code):
    prefix = HEADER + "qreg q[1];\n"
    text = prefix + statement.replace("|", "") + "\n"
    caret = len(prefix) + statement.index("|")
    expected = (code, text.count("\n", 0, caret) + 1, caret - text.rfind("\n", 0, caret))
    path = tmp_path / "program.qasm"
    path.write_text(text)
    for name, road in NUMBER_ROADS.items():
        with pytest.raises(RuntimeError):
            road(text, str(path))
        found = re.search(r"Error E(\d+): .*? in line: (\d+) .*?\n\n?.*\n( *)\^\n", capsys.readouterr().out)
        assert (int(found.group(1)), int(found.group(2)), len(found.group(3)) + 1) == expected, name


def test_numbers_with_their_exponents_read_alike_in_statements_and_gate_bodies():
    cases = {"2e3": 2000.0, "2E3": 2000.0, "2e+3": 2000.0, "1.5e-3": 1.5e-3, "1.e3": 1000.0, ".5e1": 5.0,
             "0.25E-0": 0.25}
    for text, value in cases.items():
        direct = lines_of(hfl.qasm2().loads(HEADER + f"qreg q[1]; rz({text}) q[0];"))
        body = lines_of(hfl.qasm2().loads(HEADER + f"qreg q[1]; gate g a {{ rz({text}) a; }} g q[0];"))
        assert direct == body == [f"rz({value:.17e}) q[0];"], text


# A comment is a blank wherever it stands, right after an operator too: in
# "*//" the "*" is a product sign ("*/" closes no comment there). OpenQASM 3
# has block comments as well.
COMMENTED_EXPRESSIONS = [("2*// c\n1", "2*1"), ("2*//* c\n1", "2*1"), ("2* // c\n1", "2*1"), ("2+// c\n1", "2+1"),
                         ("2-//c\n1", "2-1"), ("2/ //c\n4", "2/4"), ("-// c\n2", "-2"), ("(2)// c\n*3", "(2)*3")]
BLOCK_COMMENTED_EXPRESSIONS = [("2*/* c */1", "2*1"), ("2*/**/3", "2*3"), ("2**/* c */3", "2**3"),
                               ("2 /* c */*3", "2*3")]


@pytest.mark.parametrize("dialect, commented, plain", [(2, *case) for case in COMMENTED_EXPRESSIONS] +
                         [(3, *case) for case in COMMENTED_EXPRESSIONS + BLOCK_COMMENTED_EXPRESSIONS])
def test_a_comment_after_an_operator_is_a_blank(dialect, commented, plain):
    def load(expression):
        if dialect == 2:
            return hfl.qasm2().loads(HEADER + f"qreg q[1];\nrx({expression}) q[0];\n")
        return hfl.OpenQASM().loads('OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit q;\n'
                                    f"rx({expression}) q;\nint i = {expression};\nrx(i) q;\n")
    assert lines_of(load(commented)) == lines_of(load(plain))


def test_delay_truncates_to_whole_nanoseconds():
    qc = hfl.qasm2().loads(HEADER + "qreg q[1]; delay(2.9) q[0];")
    assert qc.count_ops() == {"delay": 1}
    assert qc.qasm3().endswith("delay[2ns] q[0];\n")


def test_parameters_of_a_parameterless_gate_are_refused(capsys):
    assert "Error E25:" in report(capsys, HEADER + "qreg q[2];\nh(0.5) q[0];\n")
    assert "Error E25:" in report(capsys, HEADER + "qreg q[2];\ncx(0.5) q[0], q[1];\n")


def test_a_loader_object_loads_again():
    loader = hfl.qasm2()
    first = loader.loads(HEADER + "qreg q[1]; creg c[1]; x q[0];")
    second = loader.loads(HEADER + "qreg q[2]; creg c[1]; h q[1];")
    assert (first.num_qubits, second.num_qubits) == (1, 2)
    with pytest.raises(RuntimeError):
        loader.loads(HEADER + "qreg q[1]; nope q[0];")
    third = loader.loads(HEADER + "qreg q[1]; x q[0];")
    assert third.num_qubits == 1


def test_circuit_loaders_take_the_openqasm2_road(tmp_path, capsys):
    path = tmp_path / "bell.qasm"
    path.write_text(HEADER + "qreg q[2]; h q[0]; cx q[0], q[1];")
    qc = hfl.QuantumCircuit.from_qasm_file(str(path), global_phase=0.5, unused=1)
    assert qc.global_phase == 0.5 and qc.name == "bell.qasm"
    assert hfl.QuantumCircuit.from_qasm_str(path.read_text()).count_ops() == {"h": 1, "cx": 1}
    # The header names the dialect; qelib1.inc is built in and needs no
    # include there, as in qasm2().load(s) and a file run.
    path.write_text("OPENQASM 2.0;\nqreg q[1];\nh q[0];\n")
    assert hfl.QuantumCircuit.from_qasm_file(str(path)).count_ops() == {"h": 1}
    assert hfl.QuantumCircuit.from_qasm_str(path.read_text()).count_ops() == {"h": 1}
    assert capsys.readouterr().out == ""
    # Asked for with strict, the include is required, in one wording for a
    # file and a text.
    for load, source in [(hfl.qasm2().load, str(path)), (hfl.qasm2().loads, path.read_text())]:
        with pytest.raises(RuntimeError, match="^Error importing QASM2 source file.$"):
            load(source, strict=True)
        assert capsys.readouterr().out == "Error: Default include file \"qelib1.inc\" is not included.\n\n"


# from_qasm_str, from_qasm_file and BackendV2.run with a file treat a
# program without a header alike (qasm2::LoadEitherDialect): one that
# includes qelib1.inc is OpenQASM 2.0 without its header, refused for that,
# and any other goes on to OpenQASM 3, whose grammar makes the header
# optional (an empty program among them). A mention of qelib1.inc in a
# comment leaves a program to OpenQASM 3.
def test_a_headerless_program_is_treated_alike_by_every_road(tmp_path, capsys):
    backend = hfl.HalcyonForgeProvider().get_backend()
    path = tmp_path / "prog.qasm"
    refused = "Error: The given file is not QASM 2.0 standard source file.\n\n"
    for text in ['include "qelib1.inc";\nqreg q[1];\ncreg c[1];\nx q[0];\nmeasure q[0] -> c[0];\n',
                 'include "qelib1.inc";\nqreg q[1];\nfoo q[0];\n']:
        with pytest.raises(RuntimeError, match="^Error loading QASM2 file: $"):
            hfl.QuantumCircuit.from_qasm_str(text)
        assert capsys.readouterr().out == refused
        path.write_text(text)
        with pytest.raises(RuntimeError, match="^Error importing QASM2 file: $"):
            hfl.QuantumCircuit.from_qasm_file(str(path))
        assert capsys.readouterr().out == refused
        with pytest.raises(RuntimeError, match="^Error loading QASM2 file: "):
            backend.run(str(path), shots=1)
        assert capsys.readouterr().out == refused
    for text in ['// include "qelib1.inc";\ninclude "stdgates.inc";\nqubit q;\nbit c;\nx q;\nc = measure q;\n',
                 "qreg q[1];\ncreg c[1];\nU(pi, 0, pi) q[0];\nmeasure q[0] -> c[0];\n"]:
        assert hfl.QuantumCircuit.from_qasm_str(text).count_ops() in ({"x": 1, "measure": 1}, {"u": 1, "measure": 1})
        path.write_text(text)
        assert hfl.QuantumCircuit.from_qasm_file(str(path)).count_ops() in ({"x": 1, "measure": 1},
                                                                             {"u": 1, "measure": 1})
        assert backend.run(str(path), shots=3).result().get_counts() == {"1": 3}
    # An empty program is an OpenQASM 3 program without qubits on every road.
    path.write_text("")
    for qc in (hfl.QuantumCircuit.from_qasm_str(""), hfl.QuantumCircuit.from_qasm_file(str(path)),
               hfl.OpenQASM().loads("")):
        assert qc.num_qubits == 200 and qc.count_ops() == {}
    capsys.readouterr()


def test_class_signatures():
    loader = hfl.qasm2()
    assert "Loads a QASM2 file" in hfl.qasm2.load.__doc__
    assert "Loads QASM2 instructions form a character string" in hfl.qasm2.loads.__doc__
    qc = loader.loads(qasm2string=HEADER + "qreg q[1];", include_path="", include_input_directory="x",
                      strict=None)
    assert qc.num_qubits == 1
    with pytest.raises(TypeError):
        loader.loads(HEADER + "qreg q[1];", strict="yes")
    del loader
    assert qc.num_qubits == 1


# ----------------------------------------------------------- gate definitions


def test_a_gate_exists_for_its_callers_once_its_definition_is_read(capsys):
    # Pass 1 knows every name ahead, but a call before the body has been read
    # would expand nothing: such calls are refused, in statements and bodies.
    for program in ["qreg q[1]; later q[0]; gate later a { x a; }",
                    "qreg q[1]; gate outer a { later a; } outer q[0]; gate later a { x a; }",
                    "qreg q[2]; ecr q[0], q[1]; gate ecr a, b { cx a, b; }"]:
        assert report(capsys, HEADER + program).startswith("Error E24: User-defined gate not found."), program
    # A body may name a gate defined further down when it is called after it.
    qc = hfl.qasm2().loads(HEADER + "qreg q[2]; gate outer a, b { later b, a; } gate later a, b { cx a, b; }\n"
                           "outer q[0], q[1]; gate ecr a, b { h b; } ecr q[0], q[1];")
    assert lines_of(qc) == ["cx q[1], q[0];", "h q[1];"]


DEFINITION_FAULTS = [
    # (program after the header, error code). Each loaded before, most with a wrong
    # circuit: bad(0.5, 1.5) applied rx(1.5), g q[0], q[1] one h, g2 a cx on q[0], q[1].
    ("qreg q[1]; gate bad(t0, t0) a { rx(t0) a; } bad(0.5, 1.5) q[0];", 2),
    ("qreg q[2]; gate bad a, a { h a; }", 2),
    ("qreg q[1]; opaque bad(th, th) a;", 2),
    # a body is checked where it stands, called or not
    ("qreg q[1]; gate gg(a0) w { rx(a0 +* a0) w; }", 18),
    ("qreg q[1]; gate gg(a0) w { rx(a0 a0) w; }", 18),
    ("qreg q[1]; gate gg(a0) w { u(a0, a0,) w; }", 19),
    ("qreg q[1]; gate gg(a0) w { rx(b0) w; }", 18),
    ("qreg q[1]; gate gg(a0) w { rx(1e999) w; }", 21),
    ("qreg q[1]; gate gg w { reset w; } gg q[0];", 22),
    ("qreg q[1]; creg c[1]; gate gg w { measure w -> c[0]; }", 22),
    ("qreg q[1]; creg c[1]; gate gg w { if (c == 1) x w; }", 22),
    ("qreg q[1]; gate gg w { h; }", 1),
    ("qreg q[2]; gate gg a, b { cx a b; }", 9),
    ("qreg q[2]; gate gg a, b { cx a, b, ; }", 1),
    ("qreg q[2]; gate gg a, b { cx a; }", 73),
    ("qreg q[2]; gate gg a { rx a; }", 18),
    ("qreg q[2]; gate gg a { h(0.5) a; }", 25),
    ("qreg q[2]; gate gg a, b { cs a, b; }", 24),
    ("qreg q[2]; gate gg a { pair a; } gate pair a, b { cx a, b; }", 73),
    ("qreg q[2]; gate turn(t) a { rx(t) a; } gate gg a { turn a; }", 25),
    # calls give a user gate exactly its qubits
    ("qreg q[2]; gate g x { h x; } g q[0], q[1];", 73),
    ("qreg q[3]; gate g2 a, b { cx a, b; } g2 q[0], q[1], q[2];", 73),
    ("qreg q[2]; qreg r[2]; gate g2 a, b { cx a, b; } g2 q, r, q;", 73),
    # and a built-in gate its own
    ("qreg q[3]; cx q[0], q[1], q[2];", 73),
    ("qreg q[3]; ccx q[0], q[1];", 73),
    ("qreg q[3]; rx(0.1) q[0], q[1];", 73),
    ("qreg q[3]; creg c[1]; if (c == 0) cswap q[0], q[1];", 73),
    ("qreg q[2]; gate gg a, b, c { cx a, b, c; }", 73),
]


@pytest.mark.parametrize("program,code", DEFINITION_FAULTS, ids=range(len(DEFINITION_FAULTS)))
def test_faulty_definitions_and_calls_are_refused(capsys, program, code):
    assert report(capsys, HEADER + program).startswith(f"Error E{code}: ")


# A definition's parameter names are read by one reader, a `gate`'s and an
# `opaque` declaration's alike (an opaque one refused names like a gate's,
# `t` among them, which a gate takes): each list loads in both, or is
# refused in both with one code under one character.
# (the list, "|" before the character the caret stands under; code, None: loads)
PARAMETER_LISTS = [
    ("(t)", None),
    ("(x, h, u3, cx)", None),
    ("(e, E)", None),
    ("()", None),
    ("(t, )", None),
    ("(|barrier)", 5),
    ("(|measure)", 5),
    ("(|1)", 5),
    ("(t, |t)", 2),
    ("(t |u)", 7),
    ("(t, |, u)", 5),
]


@pytest.mark.parametrize("names, code", PARAMETER_LISTS)
def test_gate_and_opaque_read_their_parameter_names_alike(capsys, names, code):
    for head, tail in [("gate g", " a { }"), ("opaque g", " a;")]:
        line = head + names.replace("|", "") + tail
        program = HEADER + "qreg q[1];\n" + line + "\n"
        if code is None:
            assert hfl.qasm2().loads(program).num_qubits == 1
            continue
        column = len(head) + names.index("|") + 1
        printed = report(capsys, program)
        assert re.match(rf"Error E{code}: .* Found in line: 4 at character position: {column}\n\n", printed), printed
        assert printed.endswith(f"\n{line}\n" + " " * (column - 1) + "^\n"), printed


def test_a_parameter_named_like_a_gate_or_e_is_bound_in_the_body():
    qc = hfl.qasm2().loads(HEADER + "qreg q[2];\ngate g(t, e, u3) a { rx(t + 2 * e - u3) a; }\ng(0.25, 0.5, 1) q[0];\n"
                           "opaque rzx(t) a, b;\n")
    assert lines_of(qc) == ["rx(2.50000000000000000e-01) q[0];"]


def counts_on_both_roads(tmp_path, text, shots=4):
    """The counts of a program loaded with loads, and of its file run."""
    path = tmp_path / "program.qasm"
    path.write_text(text)
    backend = hfl.BackendV2()
    loaded = backend.run(hfl.qasm2().loads(text), shots=shots).result().get_counts()
    return loaded, backend.run(str(path), shots=shots).result().get_counts()


# A block comment may stand where a statement of a gate body begins, as where
# one of the program begins: after the "{", after a ";", before the "}" (it
# was refused with E22, and the first pass took a "}" or ";" inside it for
# the body's own). Line comments stand anywhere, as in a statement.
COMMENTED_BODIES = [
    "gate g a, b { /* c */ x a; cx a, b; }",
    "gate g a, b { x a; /* c */ cx a, b; }",
    "gate g a, b { x a; cx a, b; /* c */ }",
    "gate g a, b { /* c */ /* d */ x a; /**/ cx a, b; }",
    "gate g a, b { /* an /* inner */ comment */ x a; cx a, b; }",
    "gate g a, b { /* } ; qreg r[1]; */ x a; cx a, b; }",
    "gate g a, b {\n/* two\nlines */\nx a; // c\ncx a, // d\nb; // e\n}",
]


@pytest.mark.parametrize("body", COMMENTED_BODIES)
def test_a_gate_body_takes_comments_where_its_statements_begin(tmp_path, body):
    def program(definition):
        # r is declared by the program alone: a declaration in a comment is none.
        return HEADER + f"qreg q[2];\ncreg c[2];\n{definition}\ng q[0], q[1];\nmeasure q -> c;\nqreg r[1];\n"
    plain = program("gate g a, b { x a; cx a, b; }")
    assert lines_of(hfl.qasm2().loads(program(body))) == lines_of(hfl.qasm2().loads(plain))
    # x then cx from |00>: both qubits set.
    assert counts_on_both_roads(tmp_path, program(body)) == ({"11": 4}, {"11": 4})


# `pow` is no word of OpenQASM 2.0 (only of OpenQASM 3's modifiers, as ctrl
# and inv are): it names registers, gates, and a gate's parameters and
# qubits, which the writers write so that their text loads again (it was
# refused with E1 or E5).
# (what is named pow, the program: each leaves |11>)
POW_NAMES = [
    # rx(pi) sets q[0], cx q[1]
    ("quantum register, parameter, qubit",
     "qreg pow[2];\ncreg c[2];\ngate flip(pow) pow { rx(pow) pow; }\nflip(pi) pow[0];\ncx pow[0], pow[1];\n"
     "measure pow -> c;\n"),
    ("gate", "qreg q[2];\ncreg c[2];\ngate pow(t) a, b { rx(t) b; cx b, a; }\npow(pi) q[0], q[1];\nmeasure q -> c;\n"),
    # q[1] set gives the register the value 2, on which q[0] is set
    ("classical register", "qreg q[2];\ncreg pow[2];\nx q[1];\nmeasure q -> pow;\nif (pow == 2) x q[0];\n"
     "measure q -> pow;\n"),
]


@pytest.mark.parametrize("named, program", POW_NAMES)
def test_pow_is_a_name_in_openqasm_2(tmp_path, named, program):
    text = HEADER + program
    assert counts_on_both_roads(tmp_path, text) == ({"11": 4}, {"11": 4})
    qc = hfl.qasm2().loads(text)
    assert hfl.qasm2().loads(qc.qasm()).qasm() == qc.qasm()
    # OpenQASM 3 keeps pow for its modifier: its writer renames it, as ctrl.
    # A condition on a measured bit runs as a file only.
    path = tmp_path / "written.qasm"
    path.write_text(qc.qasm3())
    assert hfl.BackendV2().run(str(path), shots=4).result().get_counts() == {"11": 4}
    if "if (" not in program:
        instructions = lambda written: written.split("// Instructions\n", 1)[1]
        assert instructions(hfl.OpenQASM().loads(qc.qasm3()).qasm3()) == instructions(qc.qasm3())


# -------------------------------------------------------------- error reports

ERRORS = [
    # (program, exact printed report)
    ('OPENQASM 3;\nqreg q[1];\n',
     'Error E31: The provided file does not comply with the QASM 2.0 standard. Found in line: 1 at character position: 10\n\nOPENQASM 3;\n         ^\n'),
    (HEADER + 'qreg q[2];\ncreg q[1];\n',
     'Error E2: Duplicate definition. Found in line: 4 at character position: 6\n\ncreg q[1];\n     ^\n'),
    (HEADER + 'qreg q[2];\nh q[2];\n',
     'Error E23: The number provided is out of range. Found in line: 4 at character position: 5\n\nh q[2];\n    ^\n'),
    # parameters a gate takes are missing where its list would open
    (HEADER + 'qreg q[2];\nrx q[0];\n',
     'Error E18: Undefined or invalid parameter. Found in line: 4 at character position: 4\n\nrx q[0];\n   ^\n'),
    (HEADER + 'qreg q[2];\nfoo q[0];\n',
     'Error E24: User-defined gate not found. Found in line: 4 at character position: 1\n\nfoo q[0];\n^\n'),
    (HEADER + 'qreg q[1];\nrx(1/) q[0];\n',
     'Error E19: Error in arithmetic expression. Found in line: 4 at character position: 6\n\nrx(1/) q[0];\n     ^\n'),
    # a fault after a line break is reported on its own line
    (HEADER + 'qreg q[1];\nh\nq[2];\n',
     'Error E23: The number provided is out of range. Found in line: 5 at character position: 3\n\nq[2];\n  ^\n'),
    (HEADER + 'qreg q[1];\nh\r\n\r\nfoo;\n',
     'Error E18: Undefined or invalid parameter. Found in line: 6 at character position: 1\n\nfoo;\n^\n'),
    (HEADER + 'qreg q[3];\ncx q[0], q[1],\nq[2];\n',
     'Error E73: Invalid number of qubits passed to the instruction. Found in line: 5 at character position: 1\n\nq[2];\n^\n'),
    (HEADER + 'qreg q[2];\ncreg c[1];\nmeasure q -> c;\n',
     'Error E58: Mismatch of register sizes used in the instruction. Found in line: 5 at character position: 14\n\nmeasure q -> c;\n             ^\n'),
    (HEADER + 'qreg q[1];\ncreg c[1];\nmeasure q[0] -> c[1];\n',
     'Error E23: The number provided is out of range. Found in line: 5 at character position: 19\n\nmeasure q[0] -> c[1];\n                  ^\n'),
    # a register takes any 64-bit value (one its bits cannot spell never holds), a bit 0 or 1
    (HEADER + 'qreg q[1];\ncreg c[2];\nif (c[0] == 2) x q[0];\n',
     'Error E37: Invalid classical bit. Found in line: 5 at character position: 13\n\nif (c[0] == 2) x q[0];\n            ^\n'),
    (HEADER + 'qreg q[1];\ncreg c[2];\nif (c == 18446744073709551616) x q[0];\n',
     'Error E12: Non-negative integer expected. Found in line: 5 at character position: 29\n\nif (c == 18446744073709551616) x q[0];\n                            ^\n'),
    (HEADER + 'qreg q[1];\ncreg c[2];\nif (c[2] == 1) x q[0];\n',
     'Error E37: Invalid classical bit. Found in line: 5 at character position: 7\n\nif (c[2] == 1) x q[0];\n      ^\n'),
    (HEADER + 'gate a x { b x; }\ngate b x { a x; }\nqreg q[1];\na q[0];\n',
     'Error E35: Recursive inclusion of a user-defined gate is not supported at this time. Found in line: 6 at character position: 6\n\na q[0];\n     ^\n'),
    (HEADER + 'gate g x { g x; }\nqreg q[1];\n',
     'Error E35: Recursive inclusion of a user-defined gate is not supported at this time. Found in line: 3 at character position: 12\n\ngate g x { g x; }\n           ^\n'),
    # a comment left open is reported where it opens
    (HEADER + 'qreg q[1];\nx q[0]; /* never closed\nh q[0];\n',
     'Error E6: Unexpected end of file. Found in line: 4 at character position: 9\n\nx q[0]; /* never closed\n        ^\n'),
    (HEADER + 'qreg q[1];\ngate g x { h x;\n',
     'Error E6: Unexpected end of file. Found in line: 5 at character position: 1\n\n\n^\n'),
    (HEADER + 'qreg q[1];\ninclude "never closed;\nh q[0];\n',
     'Error E13: Quotation mark expected. Found in line: 4 at character position: 21\n\ninclude "never closed;\n                    ^\n'),
    # a size refused stands under its last digit, as any value at fault
    (HEADER + 'qreg q[1001];\n',
     'Error E23: The program exceeds 1000 qubits. Found in line: 3 at character position: 11\n\nqreg q[1001];\n          ^\n'),
    (HEADER + 'creg c[2000000];\nqreg q[1];\n',
     'Error E23: The program exceeds 1048576 classical bits. Found in line: 3 at character position: 14\n\ncreg c[2000000];\n             ^\n'),
    (HEADER + 'gate h a { x a; }\nqreg q[1];\n',
     'Error E2: Duplicate definition: h is a gate of qelib1.inc, which the program includes. Found in line: 3 at character position: 6\n\ngate h a { x a; }\n     ^\n'),
    (HEADER + 'qreg q[1];\ncs q[0], q[0];\n',
     'Error E24: User-defined gate not found. Found in line: 4 at character position: 1\n\ncs q[0], q[0];\n^\n'),
    (HEADER + 'qreg q[2];\ncx q[0], q[0];\n',
     'Error E87: Error generating instruction. This may be due to an incorrect register index or an incorrect instruction format. Found in line: 4 at character position: 13\n\ncx q[0], q[0];\n            ^\n'),
    (HEADER + 'qreg q[2];\ngate g a { h q[5]; }\n',
     'Error E23: The number provided is out of range. Found in line: 4 at character position: 16\n\ngate g a { h q[5]; }\n               ^\n'),
    (HEADER + 'qreg q[2];\ncreg c[2];\nmeasure q[2] -> c[0];\n',
     'Error E23: The number provided is out of range. Found in line: 5 at character position: 11\n\nmeasure q[2] -> c[0];\n          ^\n'),
    # an operand missing is found at the ";"
    (HEADER + 'qreg q[1];\ngate g a, b { cx a, b; }\ng q[0];\n',
     'Error E73: Invalid number of qubits passed to the instruction. Found in line: 5 at character position: 7\n\ng q[0];\n      ^\n'),
    # forms the language has and the loader does not: no power operator, no use of an opaque gate
    (HEADER + 'qreg q[1];\nrz(2^3) q[0];\n',
     'Error E18: Undefined or invalid parameter. Found in line: 4 at character position: 5\n\nrz(2^3) q[0];\n    ^\n'),
    (HEADER + 'qreg q[1];\nopaque g(a) b;\ng(0.5) q[0];\n',
     'Error E24: User-defined gate not found. Found in line: 5 at character position: 1\n\ng(0.5) q[0];\n^\n'),
    ('',
     'Error: At least one quantum register must be defined.\n\n'),
    # a program without a register of qubits is refused as such before its statements are read
    (HEADER + 'creg c[1];\nfoo;\n',
     'Error: At least one quantum register must be defined.\n\n'),
    ('qreg q[0];',
     'Error: At least one qubit must be defined.\n\n'),
]


@pytest.mark.parametrize("program,expected", ERRORS, ids=range(len(ERRORS)))
def test_error_reports(capsys, program, expected):
    assert report(capsys, program) == expected


# A report's character position is the column its caret stands in, on every
# road, for a fault of either pass: it was the column the reader had
# reached, past the caret (`rx q[0];` named 8 for a caret in column 7).
@pytest.mark.parametrize("program", [program for program, expected in ERRORS
                                     if program.startswith(HEADER) and expected.endswith("^\n")])
def test_a_report_names_the_column_of_its_caret_on_every_road(tmp_path, capsys, program):
    path = tmp_path / "program.qasm"
    path.write_text(program)
    places = {}
    for name, road in NUMBER_ROADS.items():
        with pytest.raises(RuntimeError):
            road(program, str(path))
        out = capsys.readouterr().out
        found = re.search(r"Error E(\d+): .*? in line: (\d+) at character position: (\d+).*?\n\n?.*\n( *)\^\n", out)
        assert found, (name, out)
        code, line, position, indent = found.groups()
        assert int(position) == len(indent) + 1, (name, out)
        places[name] = (int(code), int(line), int(position))
    assert places == dict.fromkeys(places, places["qasm2.loads"])


def test_reports_of_files_name_the_file_and_pass(tmp_path, capsys):
    path = tmp_path / "bad.qasm"
    path.write_text(HEADER + "qreg q[1];\nqreg q[1];\n")
    with pytest.raises(RuntimeError):
        hfl.qasm2().load(str(path))
    assert capsys.readouterr().out.startswith(
        f"Error E2: Duplicate definition. in line: 4 at character position: 6 in the file {path}\n")
    path.write_text(HEADER + "qreg q[1];\nbad q[0];\n")
    with pytest.raises(RuntimeError):
        hfl.qasm2().load(str(path))
    assert capsys.readouterr().out.startswith(
        f"Error E24: User-defined gate not found. Found in line: 4 at character position: 1 in the file {path}\n")
    with pytest.raises(RuntimeError):
        hfl.qasm2().load(str(tmp_path / "missing.qasm"))
    assert capsys.readouterr().out == f"Error: Unable to open the file {tmp_path / 'missing.qasm'}\n\n"


def test_report_lines_are_filtered(capsys):
    """The line keeps its printable characters, those of several bytes too,
    and leaves out control characters."""
    out = report(capsys, HEADER + "qreg q[1];\nh q[3]; // caf\xe9 \x1b[31m\n")
    assert out.endswith("\n\nh q[3]; // caf\xe9 [31m\n    ^\n")


def test_a_quiet_report_is_the_report_a_load_prints(tmp_path, capsys):
    # from_qasm_file and a file run load quietly and print the report
    # themselves: the same text qasm2().load prints, the whole line among it.
    path = tmp_path / "bad.qasm"
    path.write_text(HEADER + "qreg q[1];\nh q[3]; // note\n")
    expected = (f"Error E23: The number provided is out of range. Found in line: 4 at character position: 5 in the file "
                f"{path}\n\nh q[3]; // note\n    ^\n")
    for load in (hfl.qasm2().load, hfl.QuantumCircuit.from_qasm_file, lambda p: hfl.BackendV2().run(p, shots=1)):
        with pytest.raises(RuntimeError):
            load(str(path))
        assert capsys.readouterr().out == expected


# Where a report's caret stands, the same on the loads road and on a file
# run, for a statement of the program and for it as the body of an `if`:
# - a block comment is read in a gate body by the reader of the program's own
#   statements: one left open is reported where it opens (it was at the end
#   of the input), one inside a statement is refused there as in a statement;
# - an integer up to 2^64 - 1 where an index or a size stands is out of
#   range when it is too large, and one where an `if`'s bit stands no bit of
#   its register, as 2^31 - 1 is (from 2^31 on each was E12), under its last
#   digit, as a register size refused is (it was under the first); past 64
#   bits it is E12;
# - a name that names nothing in a body's parameters is reported under it
#   (it was under the ")"), as in a statement's;
# - a parameter too many under its first character, too few under the ")" (or
#   where the list would open), an operand missing under the ";" (each was
#   under the last operand's "]"), one too many under its first character;
#   a barrier takes none, as reset does (its were dropped).
# (the statement with "|" before the character the caret stands under, the
# report's code and message)
FAULT_HEAD = HEADER + "qreg q[2];\ncreg c[2];\ngate one a { x a; }\ngate two(t) a, b { rx(t) a; cx a, b; }\n"
OUT_OF_RANGE = "E23: The number provided is out of range."
QUBITS = "E23: The program exceeds 1000 qubits."
CLBITS = "E23: The program exceeds 1048576 classical bits."
NOT_INTEGER = "E12: Non-negative integer expected."
NO_BIT = "E37: Invalid classical bit."
UNDEFINED = "E18: Undefined or invalid parameter."
EXPRESSION = "E19: Error in arithmetic expression."
MISMATCH = "E25: The parameter list does not match."
QUBIT_COUNT = "E73: Invalid number of qubits passed to the instruction."
PLACED_FAULTS = [
    ("gate g a { x a; |/* é never closed", "E6: Unexpected end of file."),
    ("gate g a { |/* /* */ never closed", "E6: Unexpected end of file."),
    ("gate g a { x |/* c */ a; }", "E1: An identifier is expected. This error could also be because you are using a "
                                   "reserved keyword as a variable or a register name, or the variable is not in the "
                                   "current scope."),
    ("x |/* c */ q[0];", UNDEFINED),
    ("x q[214748364|7];", OUT_OF_RANGE),
    ("x q[214748364|8];", OUT_OF_RANGE),
    ("x q[1844674407370955161|5];", OUT_OF_RANGE),
    ("x q[1844674407370955161|6];", NOT_INTEGER),
    ("cx q[0], q[429496729|6];", OUT_OF_RANGE),
    ("x q[1|0];", OUT_OF_RANGE),
    ("measure q[429496729|6] -> c[0];", OUT_OF_RANGE),
    ("measure q[0] -> c[1844674407370955161|5];", OUT_OF_RANGE),
    ("if (c[214748364|7] == 1) x q[0];", NO_BIT),
    ("if (c[1844674407370955161|5] == 1) x q[0];", NO_BIT),
    ("gate g a { cx a, q[429496729|6]; }", OUT_OF_RANGE),
    ("gate g a { cx a, 1844674407370955161|5; }", OUT_OF_RANGE),
    ("qreg r[214748364|8];", QUBITS),
    ("qreg r[1844674407370955161|5];", QUBITS),
    ("qreg r[10000|0];", QUBITS),
    ("qreg r[99|9];", QUBITS),
    ("creg r[200000|0];", CLBITS),
    ("creg r[1844674407370955161|5];", CLBITS),
    ("rx(|foo) q[0];", EXPRESSION),
    ("gate g a { rx(|foo) a; }", UNDEFINED),
    ("gate g(t) a { rx(t + 2 * |foo) a; }", UNDEFINED),
    ("rx(1, |2) q[0];", UNDEFINED),
    ("rx(|) q[0];", UNDEFINED),
    ("u3(1, 2|) q[0];", UNDEFINED),
    ("rx |q[0];", UNDEFINED),
    ("h(|0.5) q[0];", MISMATCH),
    ("reset(|-1) q[0];", MISMATCH),
    ("barrier(|1) q[0];", MISMATCH),
    ("one(|0.1) q[0];", MISMATCH),
    ("two(0.1, |0.2) q[0], q[1];", MISMATCH),
    ("two(|) q[0], q[1];", MISMATCH),
    ("two |q[0], q[1];", MISMATCH),
    ("cx q[0]|;", QUBIT_COUNT),
    ("ccx q[0], q[1]|;", QUBIT_COUNT),
    ("two(0.1) q[0]|;", QUBIT_COUNT),
    ("cx q[0], q[1], |q[0];", QUBIT_COUNT),
    ("one q[0], |q[1];", QUBIT_COUNT),
    ("gate g a { rx(1, |2) a; }", UNDEFINED),
    ("gate g a { rx(|) a; }", UNDEFINED),
    ("gate g a { rx |a; }", UNDEFINED),
    ("gate g a { h(|0.5) a; }", MISMATCH),
    ("gate g a { barrier(|pi) a; }", MISMATCH),
    ("gate g a { one(|0.1) a; }", MISMATCH),
    ("gate g a, b { two(0.1, |(1 + 2)) a, b; }", MISMATCH),
    ("gate g a { cx a|; }", QUBIT_COUNT),
    ("gate g a { two(0.1) a|; }", QUBIT_COUNT),
    ("gate g a, b { cx a, b, |a; }", QUBIT_COUNT),
]


@pytest.mark.parametrize("statement, message", PLACED_FAULTS)
def test_loads_and_a_file_run_report_a_fault_under_the_same_character(tmp_path, capsys, statement, message):
    placements = [statement]
    if not statement.startswith(("gate ", "qreg ", "creg ", "if ")):
        placements.append("if (c == 1) " + statement)
    path = tmp_path / "program.qasm"
    for placed in placements:
        line, column = placed.replace("|", ""), placed.index("|") + 1
        text = FAULT_HEAD + line + "\n"
        path.write_text(text)
        for road in (lambda: hfl.qasm2().loads(text), lambda: hfl.BackendV2().run(str(path), shots=1)):
            with pytest.raises(RuntimeError):
                road()
            out = capsys.readouterr().out
            found = re.match(r"Error (E\d+: .*?)(?: Found)? in line: (\d+) at character position: (\d+)", out)
            assert found and found.groups() == (message, "7", str(column)), out
            assert out.endswith(f"\n\n{line}\n" + " " * (column - 1) + "^\n"), out


# -------------------------------------------------------------------- includes


def test_include_rules(tmp_path, capsys):
    (tmp_path / "inc").mkdir()
    (tmp_path / "inc" / "g.inc").write_text("gate g a { x a; }\n")
    (tmp_path / "secret.inc").write_text("gate sec a { x a; }\n")
    (tmp_path / "inc" / "cycle.inc").write_text('include "cycle.inc";\n')
    main = tmp_path / "inc" / "main.qasm"

    def load(statement, **kwargs):
        main.write_text(HEADER + statement + "\nqreg q[1];\n")
        return hfl.qasm2().load(str(main), **kwargs)

    assert load('include "g.inc"; g q[0];'.replace(" g q[0];", "")).num_qubits == 1
    for name in ["../secret.inc", str(tmp_path / "secret.inc"), "missing.inc"]:
        with pytest.raises(RuntimeError, match="^Error importing QASM2 source file.$"):
            load(f'include "{name}";')
        assert capsys.readouterr().out.startswith("Error E89: The given file can't be opened. in line: 3 "), name
    # include_path is searched too, and an absolute name inside it is accepted.
    assert load(f'include "{tmp_path / "secret.inc"}";', include_path=str(tmp_path)).num_qubits == 1
    with pytest.raises(RuntimeError):
        load('include "cycle.inc";')
    assert "Error E89: The given file can't be opened. in line: 1" in capsys.readouterr().out
    # A text has no directory of its own: only include_path.
    assert report(capsys, HEADER + 'include "g.inc";\nqreg q[1];').startswith("Error E89: ")
    qc = hfl.qasm2().loads(HEADER + 'include "g.inc";\nqreg q[1]; g q[0];', include_path=str(tmp_path / "inc"))
    assert qc.count_ops() == {"x": 1}


# The name between an include's quotes is read whole, as the OpenQASM 3
# reader reads it: blanks, tabs and a comment's marks are the name's own.
# "my defs.inc" opens that file, never mydefs.inc, and "qelib1.inc " names no
# library but a file that is not there (each was read without its blanks).
# (the name written, the file it opens: None where there is none)
INCLUDE_NAMES = [
    ("my defs.inc", "my defs.inc"),
    ("my\tdefs.inc", "my\tdefs.inc"),
    (" my defs.inc", None),
    ("mydefs.inc", "mydefs.inc"),
    ("sub//defs.inc", "sub/defs.inc"),
    ("sub/*x*/defs.inc", None),
    ("qelib1.inc ", None),
    (" qelib1.inc", None),
    ("qelib1.i\tnc", None),
    ("qelib 1.inc", None),
    ("qelib1.inc", "the library"),
]


@pytest.mark.parametrize("name, opened", INCLUDE_NAMES)
def test_an_include_reads_its_name_whole(tmp_path, capsys, name, opened):
    # Each file defines g as another gate; the library defines none.
    files = {"my defs.inc": "x", "my\tdefs.inc": "y", "mydefs.inc": "z", "sub/defs.inc": "h"}
    for file, gate in files.items():
        (tmp_path / file).parent.mkdir(exist_ok=True)
        (tmp_path / file).write_text(f"gate g a {{ {gate} a; }}\n")
    line = f'include "{name}";'
    body = "qreg q[1];\n" + ("x q[0];\n" if opened == "the library" else "g q[0];\n")
    text = "OPENQASM 2.0;\n" + line + "\n" + body
    main = tmp_path / "main.qasm"
    main.write_text(text)
    roads = {"loads": lambda: hfl.qasm2().loads(text, include_path=str(tmp_path)),
             "load": lambda: hfl.qasm2().load(str(main)),
             "from_qasm_file": lambda: hfl.QuantumCircuit.from_qasm_file(str(main))}
    for road, load in roads.items():
        if opened is None:
            with pytest.raises(RuntimeError):
                load()
            out = capsys.readouterr().out
            # Refused as a file that cannot be opened, the caret under the name.
            assert out.startswith("Error E89: The given file can't be opened."), (road, out)
            assert out.endswith(f"\n\n{line}\n" + " " * 9 + "^\n"), (road, out)
            if road == "loads":
                assert out == ("Error E89: The given file can't be opened. Found in line: 2 at character position: 10"
                               f"\n\n{line}\n" + " " * 9 + "^\n"), out
        elif opened == "the library":
            assert lines_of(load()) == ["x q[0];"], road
        else:
            assert lines_of(load()) == [f"{files[opened]} q[0];"], road


# An include that cannot be opened is a fault of the program like any other:
# its report names the line and puts the caret under the file's name (it
# raised "Can't open the include file: ..." with neither).
@pytest.mark.parametrize("load, header, dialect", [
    (lambda text: hfl.qasm2().loads(text), HEADER, "QASM2"),
    (lambda text: hfl.OpenQASM().loads(text), "OPENQASM 3.0;\n", "OpenQASM 3"),
])
def test_an_include_that_cannot_be_opened_is_reported_under_its_name(capsys, load, header, dialect):
    line = header.count("\n") + 1
    with pytest.raises(RuntimeError, match=f"^Error importing {dialect} source file.$"):
        load(header + 'include  "my.inc" ;\nqreg q[1];\n')
    out = capsys.readouterr().out
    assert re.fullmatch(f"Error E89: The given file can't be opened. Found in line: {line} at character position: "
                        f'11( in the code.)?\n\ninclude  "my.inc" ;\n {{10}}\\^\n', out), out


# What includes may open is bounded, with a report that names the bound, in
# both dialects: their nesting (33 deep gave "The given file can't be
# opened"), the files one pass opens in all and the bytes those hold (31
# files that each include the next twice opened 2^32 files: 29 hours, or the
# step bound after 222 s), and the size of a file, an include's or the
# program's own (one byte over gave "Unable to open the file").
@pytest.mark.parametrize("loader, header, place", [
    (hfl.qasm2, HEADER + "qreg q[1];\n", " in line: "),
    (hfl.OpenQASM, 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[1] q;\n', " Found in line: "),
])
def test_includes_are_bounded_and_the_report_names_the_bound(tmp_path, capsys, loader, header, place):
    def refusal(*files, main=None):
        for name, text in files:
            (tmp_path / name).write_text(text)
        path = tmp_path / "main.qasm"
        path.write_text(header + main)
        # Each is refused at once; the watchdog only keeps a load that is not
        # from running for hours.
        with processor_time_watchdog(60), pytest.raises(RuntimeError):
            loader().load(str(path))
        return capsys.readouterr().out.split("\n")[0]

    deep = [(f"d{i}.inc", f'include "d{i + 1}.inc";\n') for i in range(40)]
    first = refusal(*deep, main='include "d0.inc";\n')
    assert first.startswith(f"Error E89: The program exceeds 32 nested includes.{place}1 at character position: ")
    assert first.endswith(f" in the file {tmp_path / 'd31.inc'}")
    doubling = [(f"f{i}.inc", f'include "f{i + 1}.inc";\ninclude "f{i + 1}.inc";\n') for i in range(1, 31)]
    doubling.append(("f31.inc", "// the last\n"))
    assert refusal(*doubling, main='include "f1.inc";\n').startswith(
        "Error E89: The program exceeds 1000 included files.")
    # Sizes only: sparse files, never read.
    with open(tmp_path / "huge.inc", "wb") as f:
        f.truncate(256 * 2**20 + 1)
    assert refusal(main='include "huge.inc";\n').startswith("Error E89: The include file exceeds 268435456 bytes.")
    with open(tmp_path / "half.inc", "wb") as f:  # a comment, sparse inside
        f.write(b"/*")
        f.seek(128 * 2**20 - 2)
        f.write(b"*/\n")
    assert refusal(main='include "half.inc";\ninclude "half.inc";\n').startswith(
        "Error E89: The program exceeds 268435456 bytes of included files.")
    with pytest.raises(RuntimeError):
        loader().load(str(tmp_path / "huge.inc"))
    assert capsys.readouterr().out == (f"Error: Unable to open the file {tmp_path / 'huge.inc'}: "
                                       "the file exceeds 268435456 bytes.\n\n")


# A fault on a long line shows a window of 100 characters on either side of
# the caret, with "..." where the line goes on; the caret stays under the
# fault. The report copied the whole line (a fault at the end of a 250 MB
# line peaked at 2.17 GB and printed the line twice).
@pytest.mark.parametrize("loader, header, statement", [
    (hfl.qasm2, HEADER + "qreg q[1];\n", "x q[0];"),
    (hfl.OpenQASM, 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[1] q;\n', "x q[0];"),
])
def test_a_fault_on_a_long_line_is_shown_in_a_window_around_its_caret(tmp_path, capsys, loader, header, statement):
    padding = " " * 1000000
    for before, after in ((padding, ""), ("", padding + statement), (padding, padding + statement)):
        line = statement + before + "x $q[0];" + after
        path = tmp_path / "long.qasm"
        path.write_text(header + line + "\n")
        for load in (lambda: loader().loads(path.read_text()), lambda: loader().load(str(path))):
            with pytest.raises(RuntimeError):
                load()
            out = capsys.readouterr().out
            assert len(out) < 1000
            shown, caret = out.split("\n")[2:4]
            fault = line.index("$")
            assert shown.startswith("..." if fault > 100 else line[:10]), shown
            assert shown.endswith("..." if len(line) - fault > 110 else line[-8:]), shown
            assert shown[len(caret) - 1] in "$q" and caret.strip() == "^", (shown, caret)


def test_a_fault_in_an_include_reports_that_file(tmp_path, capsys):
    (tmp_path / "bad.inc").write_text("gate g a {\n  h a;\n  nope a;\n}\n")
    with pytest.raises(RuntimeError):
        hfl.qasm2().loads(HEADER + 'include "bad.inc";\nqreg q[1];\n', include_path=str(tmp_path))
    out = capsys.readouterr().out
    assert out == (f"Error E22: Invalid instruction passed. Found in line: 3 at character position: 6 in the file "
                   f"{tmp_path / 'bad.inc'}\n\n  nope a;\n     ^\n")


def test_comments_end_with_their_include_file(tmp_path, capsys):
    # A last line comment without its line end must not take the rest of the including line.
    (tmp_path / "tail.inc").write_text("gate flip a { x a; }\n// last line, no line end")
    qc = hfl.qasm2().loads(HEADER + 'qreg q[2];\ninclude "tail.inc"; flip q[0]; h q[1];\n',
                           include_path=str(tmp_path))
    assert lines_of(qc) == ["x q[0];", "h q[1];"]
    # A block comment opened in an include is not closed by the including
    # file: it is refused where it opens.
    (tmp_path / "open.inc").write_text("gate flip a { x a; }\n/* closed only by the includer\n")
    with pytest.raises(RuntimeError):
        hfl.qasm2().loads(HEADER + 'include "open.inc";\n*/\nqreg q[1];\nflip q[0];\n', include_path=str(tmp_path))
    assert capsys.readouterr().out == (
        f"Error E6: Unexpected end of file. Found in line: 2 at character position: 1 in the file {tmp_path / 'open.inc'}"
        "\n\n/* closed only by the includer\n^\n")


# A statement ends with the file it starts in, as in OpenQASM 3: an included
# file that ends inside one (`x q[` before `0];`) read on into the file that
# included it and loaded. Each statement is cut after each of its tokens,
# the first part in an included file without a line end: a cut inside the
# statement is refused at the file's end with the code and column that the
# program's own end gives there, and a cut after it loads the whole text's
# circuit.
CUT_HEADER = HEADER + "qreg q[2];\ncreg c[2];\n"


@pytest.mark.parametrize("statement", [
    "x q[0];", "cx q[0], q[1];", "U(0, 0, 0.5) q[0];", "measure q[0] -> c[0];", "if (c == 1) x q[0];",
    "barrier q;", "reset q[0];", "creg d[1];", "gate gg(th) a { rx(th) a; }", 'include "qelib1.inc";',
])
def test_a_statement_cut_by_an_included_files_end_is_refused_there(tmp_path, statement):
    def outcome(path, text):
        path.write_text(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            try:
                return lines_of(hfl.qasm2().load(str(path)))
            except RuntimeError:
                return out.getvalue()

    main, part = tmp_path / "main.qasm", tmp_path / "part.inc"
    tail = "\nx q[1];\n"
    whole = outcome(main, CUT_HEADER + statement + tail)
    assert isinstance(whole, list), whole
    wrong = []
    for token in re.finditer(r"[A-Za-z_][A-Za-z0-9_]*|\d+(?:\.\d+)?|->|==|\S", statement):
        first, rest = statement[:token.end()], statement[token.end():]
        part.write_text(first)
        got = outcome(main, CUT_HEADER + 'include "part.inc";' + rest + tail)
        if token.end() == len(statement):
            if got != whole:
                wrong.append((first, got))
            continue
        end = re.search(r"Error (E\d+): .*in line: \d+ at character position: (\d+)",
                        outcome(tmp_path / "alone.qasm", CUT_HEADER + first))
        expected = f"in line: 1 at character position: {end.group(2)} in the file {part}\n"
        if not (isinstance(got, str) and got.startswith(f"Error {end.group(1)}: ") and expected in got):
            wrong.append((first, got))
    assert not wrong, wrong


# ------------------------------------------------------------ hostile input


@pytest.mark.parametrize("program", [
    "qreg q[1]; rx(" + "(" * 100000 + "1" + ")" * 100000 + ") q[0];",
    "qreg q[1]; rx(" + "-" * 100000 + "1) q[0];",
    "".join(f"gate g{i} a {{ g{i + 1} a; }}\n" for i in range(2000)) + "gate g2000 a { x a; }\nqreg q[1]; g0 q[0];",
    "".join(f"gate g{i} a {{ g{i + 1} a; g{i + 1} a; }}\n" for i in range(40)) + "gate g40 a { x a; }\n"
    "qreg q[1]; g0 q[0];",
    "qreg q[1]; /*" * 3,
    "qreg q[1]; h q[0" + "\xff" * 10,
    "\x00qreg q[1];\x00 h q[0];",
])
def test_hostile_programs_fail_cleanly(capsys, program):
    with pytest.raises(RuntimeError):
        hfl.qasm2().loads(HEADER + program)
    assert capsys.readouterr().out.startswith("Error")


def test_mutated_programs_load_or_fail_cleanly(capsys):
    """A short, fixed-seed mutation run over the corpus (the libFuzzer target
    of `make fuzz` goes much further): every input loads or raises RuntimeError."""
    rng = np.random.default_rng(20261212)
    seeds = [p.read_bytes() for p in CORPUS[::3]] + [p.read_bytes() for p in sorted(GOLDEN.glob("*.qasm"))]
    pieces = [b"(", b")", b"[", b"]", b";", b",", b"->", b"==", b"/*", b"*/", b"//", b"\n", b"\r", b"\xff", b"\x00",
              b"gate g(a) x { rx(a) x; }", b"if(c==1)", b"measure", b"barrier", b"reset", b"qreg", b"creg",
              b"include \"", b"pi", b"1e999", b".5", b"-", b"99999999999", b"opaque", b"U", b"CX", b"e"]
    for i in range(1500):
        data = bytearray(seeds[i % len(seeds)])
        for _ in range(int(rng.integers(1, 6))):
            at = int(rng.integers(0, len(data) + 1))
            choice = rng.integers(0, 4)
            if choice == 0 and data:
                data[min(at, len(data) - 1)] = int(rng.integers(0, 256))
            elif choice == 1:
                data[at:at] = pieces[int(rng.integers(0, len(pieces)))]
            elif choice == 2:
                del data[at:at + int(rng.integers(1, 40))]
            else:
                end = min(len(data), at + int(rng.integers(1, 200)))
                data[at:at] = data[at:end]
        text = data.decode("latin-1")
        try:
            hfl.qasm2().loads(text)
        except RuntimeError:
            pass
        capsys.readouterr()
