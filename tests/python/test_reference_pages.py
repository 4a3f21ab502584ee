"""The reference pages docs/gates.md, docs/report-codes.md and
docs/run-options.md against the code that holds what they list: each page is
the one scripts/reference_pages.py makes from that code now, its rows are the
rows of the error list, the option table and the gate classes, and what it
claims holds in the running module: every text it gives reports its code
as the code column prints it, every keyword runs with the value it names
and raises what the page says for a value it does not take, every gate
method returns its class and is written, inverted and controlled as it
says."""
import contextlib
import importlib.util
import io
import pathlib
import re

import pytest

import HalcyonForgeLib as hfl

ROOT = pathlib.Path(__file__).resolve().parents[2]


def load_generator():
    spec = importlib.util.spec_from_file_location("reference_pages", ROOT / "scripts" / "reference_pages.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


gen = load_generator()


def page(path):
    return (ROOT / path).read_text()


def table_rows(text, first_cell=r"[^|]+"):
    """The cells of the Markdown table rows of a text whose first cell matches."""
    rows = []
    for line in text.splitlines():
        if re.match(r"\| (" + first_cell + r") \|", line) and not line.startswith("|---"):
            rows.append([c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]])
    return rows


def quietly(call):
    """(what call returns or raises, what it printed)."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            return call(), out.getvalue()
        except Exception as e:  # noqa: BLE001 - the caller looks at what was raised
            return e, out.getvalue()


# ---------------------------------------------------------------- made from their sources

@pytest.mark.parametrize("path", sorted(gen.PAGES))
def test_each_page_is_the_one_its_source_makes(path):
    made = gen.PAGES[path]()
    assert (ROOT / path).exists(), f"{path} is missing: run python3 scripts/reference_pages.py"
    if page(path) != made:
        import difflib

        diff = "\n".join(list(difflib.unified_diff(page(path).splitlines(), made.splitlines(), path,
                                                   "made from its source now", lineterm=""))[:60])
        pytest.fail(f"{path} differs from what its source makes. If the source changed on purpose, run\n"
                    f"    python3 scripts/reference_pages.py\nand keep the new page.\n{diff}")


# ---------------------------------------------------------------- report codes

def error_table():
    """{code: enumerator name} of the error table, read on its own."""
    text = (ROOT / "src" / "qasm" / "qasm_errors.def").read_text()
    return {int(code): name for name, code in re.findall(r"^HFL_QASM_ERROR\((\w+), (\d+),", text, re.M)}


def source_files(*parts):
    base = ROOT.joinpath(*parts)
    return [p for p in sorted(base.rglob("*")) if p.suffix in (".cpp", ".h")]


OPENQASM2_READER = sorted((ROOT / "src" / "qasm").glob("qasm2_*"))
OPENQASM3_READER = source_files("src", "qasm3")
TABLE_FILES = {"qasm_errors.def", "qasm_tables.h", "qasm_tables.cpp"}


def stores(files, name):
    """Whether any of the files names QasmError::k<name>."""
    word = re.compile(r"\bk" + name + r"\b")
    return any(word.search(f.read_text()) for f in files)


# A code as reports print it, "E29, W29", or the number alone.
CODE_CELL = r"(?:[EW]\d+(?:, [EW]\d+)*|\d+)"


def code_cells():
    """{code: the page's code cell} of every row."""
    rows = table_rows(page("docs/report-codes.md"), CODE_CELL)
    return {int(re.search(r"\d+", row[0]).group()): row[0] for row in rows}


def test_the_page_has_one_row_for_each_row_of_the_error_table():
    table = error_table()
    assert sorted(gen.REPORTS) == sorted(table)
    rows = table_rows(page("docs/report-codes.md"), CODE_CELL)
    assert [int(re.search(r"\d+", row[0]).group()) for row in rows] == sorted(table)


def loads(text):
    if text.dialect == 2:
        return lambda: hfl.qasm2().loads(text.text, **text.options)
    return lambda: hfl.OpenQASM().loads(text.text, **text.options)


MESSAGES = {number: message for number, _, message in gen.error_rows()}
REPORT_TEXTS = [(code, t) for code, entry in sorted(gen.REPORTS.items()) for t in gen.report_texts(entry)]


@pytest.mark.parametrize("code, text", REPORT_TEXTS, ids=[f"E{c}-{gen.DIALECT[t.dialect]}" for c, t in REPORT_TEXTS])
def test_each_text_gives_its_code(code, text):
    outcome, printed = quietly(loads(text))
    lines = printed.splitlines()
    if text.kind == "warning":
        assert isinstance(outcome, hfl.QuantumCircuit), (outcome, printed)
        assert any(line.startswith(f"Warning W{code}: ") for line in lines), printed
        return
    assert isinstance(outcome, RuntimeError), (outcome, printed)
    errors = [line for line in lines if line.startswith("Error")]
    assert len(errors) == 1, printed
    if text.shown:
        # A report that gives no number: the code is left to the page.
        assert errors == [text.shown]
    else:
        assert re.match(r"Error E(\d+): ", errors[0]).group(1) == str(code), printed
        # The table's message, or the one the page gives in its place.
        message = text.message or MESSAGES[code]
        assert errors[0].startswith(f"Error E{code}: {message}"), errors[0]


def test_the_code_column_shows_each_code_as_its_reports_print_it():
    """E<n> where a text's report prints it, W<n> likewise, E<n> for a bound
    or a guard (whose reports are errors); the number alone for the rest."""
    cells = code_cells()
    for code, entry in sorted(gen.REPORTS.items()):
        printed = set()
        for text in gen.report_texts(entry):
            _, out = quietly(loads(text))
            printed |= {kind[0] + number for kind, number in re.findall(r"^(Error E|Warning W)(\d+): ", out, re.M)
                        if number == str(code)}
        if isinstance(entry, (gen.Bound, gen.Guard)):
            printed.add(f"E{code}")
        assert cells[code] == (", ".join(sorted(printed)) or str(code)), code


BOUNDS = [(code, entry) for code, entry in sorted(gen.REPORTS.items()) if isinstance(entry, gen.Bound) and entry.check]


@pytest.mark.parametrize("code, entry", BOUNDS, ids=[f"E{c}" for c, _ in BOUNDS])
def test_a_bound_the_page_names_gives_its_code(code, entry):
    dialect, program = entry.check
    outcome, printed = quietly(loads(gen.Text(dialect, program)))
    assert isinstance(outcome, RuntimeError)
    assert re.search(rf"^Error E{code}: The program exceeds \d+ ", printed, re.M), printed[:300]


def test_codes_without_a_text_are_as_the_page_says():
    table = error_table()
    everything = [f for f in source_files("src") if f.name not in TABLE_FILES]
    for code, entry in gen.REPORTS.items():
        name = table[code]
        if isinstance(entry, gen.Unused) and entry.why.startswith(gen.NO_READER):
            assert not stores(everything, name), f"E{code} ({name}) is stored somewhere: the page says no reader"
        if isinstance(entry, gen.Guard):
            readers = {2: OPENQASM2_READER, 3: OPENQASM3_READER}
            assert all(stores(readers[d], name) for d in entry.dialects), f"E{code} ({name})"


def test_a_code_of_one_dialect_is_stored_by_no_reader_of_the_other():
    table = error_table()
    for code, entry in gen.REPORTS.items():
        dialects = gen.report_dialects(entry)
        if dialects == {3}:
            assert not stores(OPENQASM2_READER, table[code]), f"E{code} is stored by the OpenQASM 2.0 reader too"
        if dialects == {2}:
            assert not stores(OPENQASM3_READER, table[code]), f"E{code} is stored by the OpenQASM 3 reader too"


# ---------------------------------------------------------------- run options

def parser_rows():
    """(name, place) of the rows of run's option table, read on its own; place
    None for a keyword."""
    text = (ROOT / "src" / "python" / "run_option_table.cpp").read_text()
    text = text[text.index("kRunOptionTable[] = {"):]
    return [(name, None if place == "kKeyword" else int(place))
            for name, place in re.findall(r'\{"(\w+)", (\d+|kKeyword),', text[:text.index("};")])]


def test_the_page_names_every_option_of_runs_table_in_its_order():
    text = page("docs/run-options.md")
    keywords = [row[0].strip("`") for row in table_rows(text, r"`\w+`") if len(row) == 5]
    assert keywords == [name for name, place in parser_rows() if place is None]
    places = [(row[1].strip("`"), int(row[0]) - 1) for row in table_rows(text, r"\d+")]
    assert places == [(name, place) for name, place in parser_rows() if place is not None]


def bell():
    qc = hfl.QuantumCircuit(2, 2)
    qc.h(0)
    qc.cx(0, 1)
    qc.measure([0, 1], [0, 1])
    return qc


def finished(job):
    job.wait_for_final_state(timeout=60, wait=0.02)
    assert job.status() == hfl.JobStatus.DONE
    return job.result()


@pytest.mark.parametrize("keyword", sorted(gen.RUN_OPTIONS))
def test_each_keyword_runs_with_the_value_the_page_gives(keyword, tmp_path):
    value = gen.RUN_OPTIONS[keyword].sample
    backend = hfl.BackendV2()
    kwargs = {keyword: value}
    if keyword in ("file", "generate_amplitude"):
        kwargs["file"] = str(tmp_path / "shots.txt")
    if keyword == "inputs":
        # A circuit's run reads no input: a program's file run does.
        path = tmp_path / "program.qasm"
        path.write_text('OPENQASM 3;\ninclude "stdgates.inc";\ninput int n;\nqubit q;\nbit c;\n'
                        "if (n == 1) { x q; }\nc = measure q;\n")
        job, _ = quietly(lambda: backend.run(str(path), shots=2, inputs=[{"param": "n", "values": [1]}]))
        assert finished(job).get_counts() == {"1": 2}
        return
    try:
        job, printed = quietly(lambda: backend.run(bell(), shots=2, **kwargs) if keyword != "shots"
                               else backend.run(bell(), **kwargs))
        assert not isinstance(job, Exception), job
        counts = finished(job).get_counts()
    finally:
        if keyword == "precision":
            backend.run(bell(), precision="single")
    assert sum(counts.values()) == (value if keyword == "shots" else 2)
    if keyword == "quiet":
        assert printed.count("Exec: ") >= 4
    if keyword in ("file", "generate_amplitude"):
        assert len((tmp_path / "shots.txt").read_text().splitlines()) == 2
    if keyword == "guide":
        assert counts["11"] >= 1


REFUSED = [(keyword, refusal.error, value) for keyword, option in sorted(gen.RUN_OPTIONS.items())
           for refusal in option.refused for value in refusal.samples]


@pytest.mark.parametrize("keyword, error, value", REFUSED, ids=[f"{k}-{e.__name__}-{v!r}" for k, e, v in REFUSED])
def test_each_value_an_option_does_not_take_raises_what_the_page_says(keyword, error, value):
    kwargs = {keyword: value} if keyword == "shots" else {"shots": 2, keyword: value}
    outcome, _ = quietly(lambda: hfl.BackendV2().run(bell(), **kwargs))
    assert type(outcome) is error, outcome


def place_refusals():
    """(place, option, exception, value): RuntimeError for each value a place
    refuses, and the place of `file` raising as the keyword does."""
    out = []
    for name, place in parser_rows():
        if place is None:
            continue
        refusals = gen.RUN_OPTIONS["file"].refused if name == "file" else [
            gen.Refusal(RuntimeError, None, gen.RUN_PLACES[name][1])]
        out += [(place, name, r.error, value) for r in refusals for value in r.samples]
    return out


# The values by place that every place before a refused one is given.
PLACE_VALUES = [2, True, 0, True, True, False, "", True, 64, 10, False]
REFUSED_BY_PLACE = place_refusals()


@pytest.mark.parametrize("place, name, error, value", REFUSED_BY_PLACE,
                         ids=[f"{p + 1}-{n}-{e.__name__}-{v!r}" for p, n, e, v in REFUSED_BY_PLACE])
def test_each_value_a_place_does_not_take_raises_what_the_page_says(place, name, error, value):
    outcome, _ = quietly(lambda: hfl.BackendV2().run(bell(), *PLACE_VALUES[:place], value))
    assert type(outcome) is error, outcome


def test_a_run_without_options_takes_the_pages_defaults():
    assert sum(finished(hfl.BackendV2().run(bell())).get_counts().values()) == 1


# ---------------------------------------------------------------- gates

def gate_rows():
    return {row[0].strip("`"): row for row in table_rows(page("docs/gates.md"), r"`\w+`")}


def test_the_page_has_every_gate_class_of_the_module_and_the_gate_table():
    registered = [name for name, value in vars(hfl).items()
                  if isinstance(value, type) and issubclass(value, hfl.Gate) and value is not hfl.Gate]
    assert registered == gen.table_gate_classes()
    assert sorted(gate_rows()) == sorted(registered)


def listed(cell):
    return re.findall(r"`([^`]+)`", cell)


def at_each_size(cell):
    """{size: value} from "1 control: yes; 2 or more: no", for the sizes the
    generator writes; {None: cell} for one value."""
    if ": " not in cell:
        return {None: cell}
    out = {}
    parts = cell.split("; ")
    for k, part in enumerate(parts):
        span, value = part.split(": ", 1)
        numbers = [int(n) for n in re.findall(r"\d+", span)]
        last = max(gen.LIST_SIZES) if k == len(parts) - 1 else numbers[-1]
        for size in range(numbers[0], last + 1):
            out[size] = value
    return out


def samples(row):
    """(size, circuit, gate) of each call the row's columns speak of."""
    signatures = gen.method_signatures(hfl)
    methods = listed(row[1])
    main = next((m for m in methods if {"control_qubits", "qubit_list"} & {n for n, _ in signatures[m][1]}),
                methods[0])
    varies = row[2].startswith(("controls", "as many as listed")) and main != "barrier"
    for size in (gen.LIST_SIZES if varies else [None]):
        qc, gate = gen.sample_call(hfl, main, signatures[main][1], controls=size or 2, width=size or 3)
        yield size, qc, gate


@pytest.mark.parametrize("cls", sorted(gate_rows()))
def test_each_method_returns_its_class_on_its_qubits(cls):
    row = gate_rows()[cls]
    if row[1] == "—":
        assert not any(c == cls for c, _ in gen.method_signatures(hfl).values())
        return
    signatures = gen.method_signatures(hfl)
    for method in listed(row[1]):
        qc, gate = gen.sample_call(hfl, method, signatures[method][1])
        assert type(gate) is getattr(hfl, cls), method
        qubits = sum(1 for n, _ in signatures[method][1] if gen.QUBIT_ARGS.match(n))
        if row[2].isdigit():
            assert gate.num_qubits == int(row[2]) == qubits, method
        elif row[2].startswith("controls"):
            shown = dict(re.findall(r"`(\w+)`: (\d+)", row[2]))
            assert gate.num_qubits == (int(shown[method]) if method in shown else 3), method


def instruction_words(text):
    """{word: whether the text defines it} of the instructions of a written text."""
    defined = set(re.findall(r"^gate (\w+)\b", text, re.M))
    words = re.findall(r"^([A-Za-z_]\w*)", text.split("// Instructions", 1)[1], re.M)
    return {w: w in defined for w in words}


@pytest.mark.parametrize("cls", sorted(c for c, r in gate_rows().items() if r[1] != "—"))
def test_each_gate_is_written_inverted_and_controlled_as_the_page_says(cls):
    row = gate_rows()[cls]
    columns = {k: at_each_size(row[k]) for k in (4, 5, 6, 7)}
    for size, qc, _ in samples(row):
        for k, write in ((4, qc.qasm), (5, qc.qasm3)):
            claim = columns[k].get(size, columns[k].get(None))
            text, _ = quietly(write)
            words = {w: bool(d) for w, d in re.findall(r"`(\w+)`( \(defined\))?", claim)}
            assert instruction_words(text) == words, (size, claim, text)
        for k, operation in ((6, qc.inverse), (7, qc.control)):
            claim = columns[k].get(size, columns[k].get(None))
            outcome, _ = quietly(operation)
            if claim == "yes":
                assert isinstance(outcome, hfl.QuantumCircuit), (size, outcome)
            else:
                assert isinstance(outcome, RuntimeError), (size, outcome)
