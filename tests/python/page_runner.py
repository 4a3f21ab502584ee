"""Runs the Python blocks of one documentation page, in order, in this one
interpreter, as a reader who pastes them one after another runs them, and
checks what the lines print against what their comments show.

    python3 page_runner.py PAGE BLOCKS_JSON

PAGE is the page's path as the working directory holds it (a traceback then
shows the page's own lines), BLOCKS_JSON a file holding a list of
[fence line, code] pairs, the line numbered on the page. Every failure is
written to stderr, named by page and line, and the exit status is 1.

A comment after the code of a line *shows* what that line prints when the
comment reads as a Python literal (`# {'00': ..., '11': ...}`, `# (..., ...)`,
`# 3`): the last line that the line's statement prints, read as a literal,
must equal it, where `...` stands for any one value (a count that shot noise
decides, a figure the machine does). Dicts compare without regard to order,
so counts printed in any order match. A statement may print more ahead of
that line (a notice, a report), which the page says in words. Every other
comment (`# text drawing`, `# a file is interpreted per shot`) describes, and
nothing checks it."""
import ast
import contextlib
import io
import json
import sys
import tokenize
import traceback

NOT_CODE = {tokenize.COMMENT, tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT,
            tokenize.ENCODING, tokenize.ENDMARKER}


def shown_outputs(code):
    """{line of the code: the literal its comment shows} for the lines whose
    comment, after code, reads as a Python literal."""
    shown = {}
    lines_with_code = set()
    for token in tokenize.generate_tokens(io.StringIO(code).readline):
        if token.type not in NOT_CODE:
            lines_with_code.update(range(token.start[0], token.end[0] + 1))
        elif token.type == tokenize.COMMENT and token.start[0] in lines_with_code:
            try:
                shown[token.start[0]] = ast.literal_eval(token.string[1:].strip())
            except (ValueError, TypeError, SyntaxError):
                pass  # words: the comment describes
    return shown


def matches(shown, value):
    """Whether a printed value is the one a comment shows, `...` standing for
    any one value."""
    if shown is Ellipsis:
        return True
    if isinstance(shown, dict):
        return (isinstance(value, dict) and shown.keys() == value.keys()
                and all(matches(shown[key], value[key]) for key in shown))
    if isinstance(shown, (list, tuple)):
        return (type(value) is type(shown) and len(value) == len(shown)
                and all(matches(a, b) for a, b in zip(shown, value)))
    return type(value) is type(shown) and value == shown


def last_printed_value(text):
    """The last line printed, read as a literal (None when it reads as none)."""
    lines = text.rstrip("\n").splitlines()
    try:
        return ast.literal_eval(lines[-1].strip()) if lines else None
    except (ValueError, TypeError, SyntaxError):
        return None


class Tee(io.StringIO):
    """Keeps what a statement prints and passes it on to the real output."""

    def __init__(self, out):
        super().__init__()
        self.out = out

    def write(self, text):
        self.out.write(text)
        return super().write(text)

    def flush(self):
        self.out.flush()


def run_page(page, blocks):
    """Runs the blocks in one namespace; returns the failures, as lines."""
    namespace = {"__name__": "__main__"}
    failures = []
    for fence_line, code in blocks:
        try:
            tree = ast.parse(code, filename=page)
            shown = {fence_line + line: value for line, value in shown_outputs(code).items()}
        except SyntaxError:
            return failures + [f"{page}:{fence_line}: the block is no Python\n{traceback.format_exc()}"]
        ast.increment_lineno(tree, fence_line)
        for statement in tree.body:
            lines = [line for line in range(statement.lineno, statement.end_lineno + 1) if line in shown]
            if len(lines) > 1:
                failures.append(f"{page}:{lines[0]}: one statement, {len(lines)} comments that show what it prints")
            printed = Tee(sys.stdout)
            try:
                with contextlib.redirect_stdout(printed):
                    exec(compile(ast.Module([statement], []), page, "exec", dont_inherit=True), namespace)
            except BaseException:  # a block that fails ends its page, whatever it raised
                return failures + [f"{page}:{statement.lineno}: the block of line {fence_line} failed\n"
                                   f"{traceback.format_exc()}"]
            if len(lines) == 1:
                value = last_printed_value(printed.getvalue())
                if not matches(shown[lines[0]], value):
                    failures.append(f"{page}:{lines[0]}: its comment shows {shown[lines[0]]!r}, and it printed "
                                    f"{printed.getvalue()[-2000:]!r}")
    return failures


def main():
    page, blocks_file = sys.argv[1:]
    with open(blocks_file) as f:
        blocks = json.load(f)
    failures = run_page(page, blocks)
    sys.stdout.flush()
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
