#!/usr/bin/env python3
"""Random OpenQASM 3 programs, each with the one outcome it must have.

A seed makes one program and, with a small interpreter of its own (below;
it never asks the module), the program's outcome: the bits it leaves in its
bit registers, as `get_counts()` keys them, and the lines its `print`
statements write, in order. The qubits stay on basis states (`x`, `cx`, a
gate made of `cx`, `measure`), so each program has exactly one outcome.

The programs keep to this subset of OpenQASM 3:

- a header, `qubit[2..4] q;`, a bit register `c` that measurements write,
  maybe a bit register `d` of 2 to 4 bits with an initial string and a
  single `bit e;`, the gates `gate g a, b { cx a, b; }` and
  `gate gx(th) a { x a; }` (its parameter is evaluated and left unused);
- `int` and `bool` variables (top level and block locals; sibling loops
  share their variables' names), with literals, `+ - * / %`,
  `& | ^ ~ << >>` (shift counts 0 to 4), unary `-`, the comparisons,
  `&& || !` (both sides always evaluated), each written with no more
  parentheses than the operator precedence needs; ints stay far from 64
  bits, divisors are never 0;
- bit registers: stores of strings, of registers, of slices (`d[0:1]`,
  `d[2:-1:1]`, `d[0:2:2]`, `d[{2, 0}]`), of ints (low bits), of
  `bit[n](int)`, and of `& | ^ ~`, shifts and `rotl`/`rotr` of them; the
  compound forms `&= |= ^= <<= >>=`; stores into slices and single bits
  (a bit takes an int's low bit, a truth, a bit; also `&= |= ^=`); an int
  stored into bits holds no bit operand (with one it is a bit vector of
  that operand's width); registers compared with ints, `int(d)`,
  `popcount(d)`, `bool(d)`, `int v = d;`, `switch (d)`, bits read as 0/1
  in int expressions and as truths in conditions;
- `measure` into one bit (`c[k] = measure q[j];`, `measure q[j] -> c[k];`),
  into a slice or a whole register (`c[0:1] = measure q[{2, 0}];`), and
  reads of measured bits in conditions and values (whole registers, slices,
  `print`, arguments, indices, bounds, switch values): the loads refuse
  those programs with E83 after printing what came before the read, the
  file runs interpret them shot by shot; a store into a measured bit makes
  it a stored bit again;
- `print` of strings (braces, semicolons, comment marks and `%` in them),
  variables (int in decimal, bool as True/False, a bit register in braces
  highest bit first, one bit alone), bits, and expressions (real arithmetic
  for `+ - * /`, so `0 * -1` prints -0; integer operations for the rest,
  comparisons and logic as 1/0, all written as C's `%g`), several arguments
  joined with nothing between;
- `for` over ranges `[a:b]`, `[a:s:b]` (negative steps, empty ranges) and
  sets `{1, 3, 2}`; `while` on counters (0, 1 or many turns) and on measured
  bits (0, 1 or many turns); `break` and `continue` (also from a `switch`
  case, where they act on the loop around it) and `end`, nested 1 to 7
  levels deep, and as the branch of a braceless if-else body on a loop's
  last turn; `if` / `else if` / `else` chains; `switch` with several values
  per case, `default`, nested switches, a switch as a loop body; bodies
  without braces (also a loop as the body of an `if` that has an `else`);
  bare blocks and `box { }` (without `break`/`continue`, which a box
  refuses with E104); comments with braces and code in them;
- subroutines `def f(int a, ...) -> int { ... }` and without a result,
  defined before the statements, each calling only those above it, seeing
  their parameters, their locals and `q`, with loops, `return` inside loops
  and switches, `end` (the program ends there, wherever the call stands),
  gates and prints; called as statements and inside values: initialisers,
  assignments, compound assignments, conditions, switch values, range
  bounds, qubit indices, gate parameters, operands, another subroutine's
  `return` (not in `print`, which refuses calls).

A program that steps off this ground while the generator's interpreter runs
it (a division by zero, an index out of range, an int far from zero, more
than a few hundred loop turns) is thrown away and the seed's generator draws
another, so every program kept is a valid one that runs in milliseconds.

Run on demand against the installed module (or the one PYTHONPATH names):

    python3 tests/python/program_generator.py --seeds 10000 [--start 0] [--jobs 8]

prints how many programs ran and agreed on every road, how many a road
refused by report code, and the first disagreements with seed and program.
"""
import argparse
import collections
import contextlib
import io
import os
import random
import re
import sys
import tempfile


class Unmodelled(Exception):
    """The program left the ground the model covers: draw another."""


class Ended(Exception):
    pass


class Broke(Exception):
    pass


class Continued(Exception):
    pass


class Returned(Exception):
    def __init__(self, value):
        super().__init__()
        self.value = value


INT_BOUND = 1 << 31
MAX_STEPS = 4000
MAX_TURNS = 400
MAX_CALL_DEPTH = 24
MAX_LINES = 120


def checked(v):
    if not -INT_BOUND <= v <= INT_BOUND:
        raise Unmodelled("int too large")
    return v


def trunc_div(a, b):
    if b == 0:
        raise Unmodelled("division by zero")
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def c_mod(a, b):
    return a - b * trunc_div(a, b)


class Bits:
    """A bit register's value: bit k of `value` is the register's bit k."""
    __slots__ = ("width", "value")

    def __init__(self, width, value):
        self.width = width
        self.value = value & ((1 << width) - 1)

    def text(self):
        return format(self.value, "0%db" % self.width)


# ---------------------------------------------------------------------------
# Expressions. Each knows its kind ("int", "bool", "bits", "bit"), how it is
# written, and its precedence, so that it is written with the parentheses
# that OpenQASM 3's precedence needs and no more.

PREC = {"||": 1, "&&": 2, "|": 3, "^": 4, "&": 5, "==": 6, "!=": 6, "<": 7, "<=": 7, ">": 7, ">=": 7,
        "<<": 8, ">>": 8, "+": 9, "-": 9, "*": 10, "/": 10, "%": 10}
UNARY = 11
ATOM = 12
COMPARISONS = ("==", "!=", "<", "<=", ">", ">=")
INTEGER_OPS = ("%", "&", "|", "^", "<<", ">>")


class Var:
    def __init__(self, name, kind, width=0, writable=True, register=False):
        self.name, self.kind, self.width = name, kind, width
        self.writable, self.register = writable, register


class Expr:
    prec = ATOM


class Lit(Expr):
    def __init__(self, value):
        self.value = value
        self.kind = "bool" if isinstance(value, bool) else "int"
        self.prec = UNARY if self.kind == "int" and value < 0 else ATOM

    def text(self):
        if self.kind == "bool":
            return "true" if self.value else "false"
        return str(self.value)


class BitsLit(Expr):
    kind = "bits"

    def __init__(self, bits):
        self.bits, self.width = bits, len(bits)

    def text(self):
        return '"%s"' % self.bits


class Name(Expr):
    def __init__(self, var):
        self.var, self.kind, self.width = var, var.kind, var.width

    def text(self):
        return self.var.name


class Elem(Expr):
    kind = "bit"

    def __init__(self, var, index):
        self.var, self.index = var, index

    def text(self):
        return "%s[%d]" % (self.var.name, self.index)


class Unary(Expr):
    prec = UNARY

    def __init__(self, op, a):
        self.op, self.a = op, a
        self.kind = {"-": "int", "!": "bool"}.get(op, a.kind)
        self.width = getattr(a, "width", 0)

    def text(self):
        inner = self.a.text()
        if self.a.prec < UNARY or isinstance(self.a, Unary) or inner.startswith("-"):
            inner = "(" + inner + ")"
        return self.op + inner


class Binary(Expr):
    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b
        self.prec = PREC[op]
        if op in COMPARISONS or op in ("&&", "||"):
            self.kind = "bool"
        else:
            self.kind = a.kind
        self.width = getattr(a, "width", 0)

    def text(self):
        left, right = self.a.text(), self.b.text()
        if self.a.prec < self.prec:
            left = "(" + left + ")"
        if self.b.prec <= self.prec:
            right = "(" + right + ")"
        return "%s %s %s" % (left, self.op, right)


class Rotate(Expr):
    kind = "bits"

    def __init__(self, fn, a, count):
        self.fn, self.a, self.count, self.width = fn, a, count, a.width

    def text(self):
        return "%s(%s, %d)" % (self.fn, self.a.text(), self.count)


class Slice(Expr):
    """Bits of a register picked by a range or a set, bit k of the value
    being the register's bit indices[k]."""
    kind = "bits"

    def __init__(self, var, indices, form):
        self.var, self.indices, self.form, self.width = var, indices, form, len(indices)

    def text(self):
        return "%s[%s]" % (self.var.name, self.form)


class Builtin(Expr):
    """popcount(x) and the casts int(x), bool(x), bit[n](x)."""

    def __init__(self, fn, a, kind, width=0):
        self.fn, self.a, self.kind, self.width = fn, a, kind, width

    def text(self):
        return "%s(%s)" % (self.fn, self.a.text())


class Call(Expr):
    kind = "int"

    def __init__(self, sub, args):
        self.sub, self.args = sub, args

    def text(self):
        return "%s(%s)" % (self.sub.name, ", ".join(a.text() for a in self.args))


class Measure(Expr):
    """`measure q[j]`, or of several qubits `measure q[1:2]`, as the value
    of a store into bits."""

    def __init__(self, index=None, qubits=None, form=None):
        self.index, self.qubits, self.form = index, qubits, form
        self.kind = "bit" if qubits is None else "bits"
        self.width = 1 if qubits is None else len(qubits)

    def text(self):
        return "measure q[%s]" % (self.index.text() if self.qubits is None else self.form)


# ---------------------------------------------------------------------------
# Statements. `lines(ind)` writes one; a body without braces is one statement.

def pad(ind):
    return "    " * ind


class Stmt:
    inline = False

    def opens_if(self):
        """Whether an `else` written right after this statement would take it
        as its `if` (a braceless `if` without `else` at its tail)."""
        return False


class Block(Stmt):
    def __init__(self, stmts):
        self.stmts = stmts

    def lines(self, ind):
        return [pad(ind) + "{"] + self.inner(ind + 1) + [pad(ind) + "}"]

    def inner(self, ind):
        out = []
        for s in self.stmts:
            out += s.lines(ind)
        return out


def headed(header, body, ind):
    """A compound statement's lines: its header and its body, braced or not."""
    if isinstance(body, Block):
        return [pad(ind) + header + " {"] + body.inner(ind + 1) + [pad(ind) + "}"]
    inner = body.lines(ind + 1)
    if body.inline and len(inner) == 1:
        return [pad(ind) + header + " " + inner[0].strip()]
    return [pad(ind) + header] + inner


class Simple(Stmt):
    def lines(self, ind):
        return [pad(ind) + self.text()]


class Decl(Simple):
    def __init__(self, var, value):
        self.var, self.value = var, value

    def text(self):
        if self.var.kind == "bits":
            return "bit[%d] %s = %s;" % (self.var.width, self.var.name, self.value.text())
        return "%s %s = %s;" % (self.var.kind, self.var.name, self.value.text())


class Assign(Simple):
    def __init__(self, target, op, value):
        self.target, self.op, self.value = target, op, value

    def text(self):
        if self.op == "->":
            return "%s -> %s;" % (self.value.text(), self.target.text())
        return "%s %s %s;" % (self.target.text(), self.op, self.value.text())


class GateCall(Simple):
    def __init__(self, gate, qubits, param=None):
        self.gate, self.qubits, self.param = gate, qubits, param

    def text(self):
        head = self.gate if self.param is None else "%s(%s)" % (self.gate, self.param.text())
        return "%s %s;" % (head, ", ".join("q[%s]" % i.text() for i in self.qubits))


class Print(Simple):
    def __init__(self, args):
        self.args = args

    def text(self):
        return "print(%s);" % ", ".join('"%s"' % a if isinstance(a, str) else a.text() for a in self.args)


class Jump(Simple):
    def __init__(self, word):
        self.word = word

    def text(self):
        return self.word + ";"


class Return(Simple):
    def __init__(self, value):
        self.value = value

    def text(self):
        return "return;" if self.value is None else "return %s;" % self.value.text()


class Comment(Simple):
    """A comment where a statement may stand; the braces, quotes and
    semicolons in it are no code, in a body that runs or one passed over."""

    def __init__(self, words):
        self.words = words

    def text(self):
        return self.words


class CallStmt(Simple):
    def __init__(self, call):
        self.call = call

    def text(self):
        return self.call.text() + ";"


class If(Stmt):
    def __init__(self, cond, then, other):
        self.cond, self.then, self.other = cond, then, other

    def opens_if(self):
        if self.other is None:
            return True
        return not isinstance(self.other, Block) and self.other.opens_if()

    def lines(self, ind):
        out = headed("if (%s)" % self.cond.text(), self.then, ind)
        if self.other is None:
            return out
        if isinstance(self.other, If):
            rest = self.other.lines(ind)
            rest[0] = pad(ind) + "else " + rest[0].lstrip()
        else:
            rest = headed("else", self.other, ind)
        if isinstance(self.then, Block):
            return out[:-1] + [out[-1] + " " + rest[0].lstrip()] + rest[1:]
        return out + rest


class Range:
    def __init__(self, start, step, stop):
        self.start, self.step, self.stop = start, step, stop

    def text(self):
        if self.step is None:
            return "[%s:%s]" % (self.start.text(), self.stop.text())
        return "[%s:%s:%s]" % (self.start.text(), self.step.text(), self.stop.text())


class For(Stmt):
    def __init__(self, var, values, body):
        self.var, self.values, self.body = var, values, body

    def opens_if(self):
        return not isinstance(self.body, Block) and self.body.opens_if()

    def lines(self, ind):
        if isinstance(self.values, Range):
            values = self.values.text()
        else:
            values = "{%s}" % ", ".join(str(v) for v in self.values)
        return headed("for int %s in %s" % (self.var.name, values), self.body, ind)


class While(Stmt):
    def __init__(self, cond, body):
        self.cond, self.body = cond, body

    def opens_if(self):
        return not isinstance(self.body, Block) and self.body.opens_if()

    def lines(self, ind):
        return headed("while (%s)" % self.cond.text(), self.body, ind)


class Switch(Stmt):
    def __init__(self, value, cases, default):
        self.value, self.cases, self.default = value, cases, default

    def lines(self, ind):
        out = [pad(ind) + "switch (%s) {" % self.value.text()]
        for values, block in self.cases:
            out += headed("case " + ", ".join(str(v) for v in values), block, ind + 1)
        if self.default is not None:
            out += headed("default", self.default, ind + 1)
        return out + [pad(ind) + "}"]


class Box(Stmt):
    def __init__(self, block):
        self.block = block

    def lines(self, ind):
        return headed("box", self.block, ind)


class Sub:
    def __init__(self, name, params, returns):
        self.name, self.params, self.returns = name, params, returns
        self.body = None

    def lines(self):
        params = ", ".join("int " + p.name for p in self.params)
        head = "def %s(%s)%s" % (self.name, params, " -> int" if self.returns else "")
        return headed(head, self.body, 0)


class Program:
    def __init__(self, nq, registers, subs, body):
        self.nq, self.registers, self.subs, self.body = nq, registers, subs, body

    def text(self):
        out = ["OPENQASM 3;", 'include "stdgates.inc";', "qubit[%d] q;" % self.nq]
        for var, init in self.registers:
            if var.kind == "bit":
                out.append("bit %s;" % var.name)
            elif init is None:
                out.append("bit[%d] %s;" % (var.width, var.name))
            else:
                out.append('bit[%d] %s = "%s";' % (var.width, var.name, init))
        out += ["gate g a, b { cx a, b; }", "gate gx(th) a { x a; }"]
        for sub in self.subs:
            out += sub.lines()
        out += self.body.inner(0)
        return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# The interpreter of the subset.

class Env:
    def __init__(self, parent=None):
        self.values, self.parent = {}, parent

    def find(self, name):
        env = self
        while env is not None:
            if name in env.values:
                return env
            env = env.parent
        raise KeyError(name)

    def get(self, name):
        return self.find(name).values[name]

    def set(self, name, value):
        self.find(name).values[name] = value


def print_number(v):
    return "%g" % v


class Outcome:
    """What a program must give: its counts key, its printed lines, whether
    (and after how many lines) it read a measured bit."""

    def __init__(self, key, lines, read_at):
        self.key, self.lines, self.read_at = key, lines, read_at

    @property
    def reads_measured(self):
        return self.read_at is not None


class Machine:
    def __init__(self, program):
        self.program = program
        self.qubits = [0] * program.nq
        self.bits = {}
        self.measured = {}
        for var, init in program.registers:
            width = 1 if var.kind == "bit" else var.width
            self.bits[var.name] = [int(ch) for ch in reversed(init)] if init else [0] * width
            self.measured[var.name] = [False] * width
        self.lines = []
        self.read_at = None
        self.steps = 0
        self.turns = 0
        self.depth = 0

    def outcome(self):
        try:
            self.block(self.program.body.stmts, Env())
        except Ended:
            pass
        key = "".join("".join(str(b) for b in reversed(self.bits[var.name]))
                      for var, _ in reversed(self.program.registers))
        return Outcome(key, self.lines, self.read_at)

    # What a load cannot do: read a bit that a measurement wrote.
    def read_bits(self, name, indices):
        if self.read_at is None and any(self.measured[name][i] for i in indices):
            self.read_at = len(self.lines)

    def store_bit(self, name, index, value):
        self.bits[name][index] = value & 1
        self.measured[name][index] = False

    def register(self, var):
        self.read_bits(var.name, range(len(self.bits[var.name])))
        bits = self.bits[var.name]
        return Bits(len(bits), sum(b << k for k, b in enumerate(bits)))

    # Values --------------------------------------------------------------
    def value(self, e, env):
        if isinstance(e, Lit):
            return e.value
        if isinstance(e, BitsLit):
            return Bits(e.width, int(e.bits, 2))
        if isinstance(e, Name):
            if e.var.register:
                if e.kind == "bit":
                    self.read_bits(e.var.name, [0])
                    return self.bits[e.var.name][0]
                return self.register(e.var)
            return env.get(e.var.name)
        if isinstance(e, Elem):
            self.read_bits(e.var.name, [e.index])
            return self.bits[e.var.name][e.index]
        if isinstance(e, Slice):
            self.read_bits(e.var.name, e.indices)
            return Bits(e.width, sum(self.bits[e.var.name][i] << k for k, i in enumerate(e.indices)))
        if isinstance(e, Builtin):
            a = self.value(e.a, env)
            if e.fn == "popcount":
                return bin(a.value).count("1")
            if e.fn == "int":
                return as_int(a)
            if e.fn == "bool":
                return truth(a)
            return Bits(e.width, as_int(a))
        if isinstance(e, Measure):
            return self.measure(e.index, env)
        if isinstance(e, Call):
            return self.call(e, env)
        if isinstance(e, Rotate):
            v = self.value(e.a, env)
            k = e.count % v.width
            if e.fn == "rotr":
                k = (v.width - k) % v.width
            return Bits(v.width, (v.value << k) | (v.value >> (v.width - k)))
        if isinstance(e, Unary):
            a = self.value(e.a, env)
            if e.op == "!":
                return not truth(a)
            if isinstance(a, Bits):
                return Bits(a.width, ~a.value)
            a = as_int(a)
            return checked(-a if e.op == "-" else ~a)
        a = self.value(e.a, env)
        b = self.value(e.b, env)    # both sides, && and || too
        return binary(e.op, a, b)

    def int_value(self, e, env):
        return as_int(self.value(e, env))

    def truth(self, e, env):
        return truth(self.value(e, env))

    # The value `print` writes for one argument.
    def printed(self, a, env):
        if isinstance(a, str):
            return a
        if isinstance(a, Elem):
            return str(self.value(a, env))
        if isinstance(a, Name):
            v = self.value(a, env)
            if isinstance(v, bool):
                return "True" if v else "False"
            if isinstance(v, Bits):
                return "{%s}" % v.text() if v.width > 1 else v.text()
            return str(v)
        kind, v = self.real(a, env)
        return print_number(float(v))

    def real(self, e, env):
        """An expression in print: `+ - * /` are real arithmetic, the other
        operators work on exact integers, comparisons and logic give 1 or 0."""
        if isinstance(e, Lit):
            return "int", int(e.value)
        if isinstance(e, Name):
            v = self.value(e, env)
            if isinstance(v, Bits):
                raise Unmodelled("register in a printed expression")
            return "int", int(v)
        if isinstance(e, Unary):
            kind, v = self.real(e.a, env)
            if e.op == "!":
                return "int", int(v == 0)
            if e.op == "-":
                return kind, -v
            if kind != "int":
                raise Unmodelled("~ of a real")
            return "int", ~v
        if not isinstance(e, Binary):
            raise Unmodelled("printed " + type(e).__name__)
        ka, a = self.real(e.a, env)
        kb, b = self.real(e.b, env)
        if e.op in ("+", "-", "*", "/"):
            a, b = float(a), float(b)
            if e.op == "/":
                if b == 0:
                    raise Unmodelled("division by zero")
                return "real", a / b
            return "real", {"+": a + b, "-": a - b, "*": a * b}[e.op]
        if e.op in ("&&", "||"):
            return "int", int((a != 0 and b != 0) if e.op == "&&" else (a != 0 or b != 0))
        if e.op in COMPARISONS:
            if a != int(a) or b != int(b):
                raise Unmodelled("comparison of reals")
            return "int", int(compare(e.op, int(a), int(b)))
        if ka != "int" or kb != "int":
            raise Unmodelled("integer operation on a real")
        return "int", binary(e.op, a, b)

    # Statements ----------------------------------------------------------
    def tick(self):
        self.steps += 1
        if self.steps > MAX_STEPS:
            raise Unmodelled("too many steps")

    def block(self, stmts, env):
        for s in stmts:
            self.stmt(s, env)

    def body(self, s, env):
        # A braced body is a scope of its own; so is one without braces.
        if isinstance(s, Block):
            self.block(s.stmts, Env(env))
        else:
            self.stmt(s, Env(env))

    def qubit(self, e, env):
        i = self.int_value(e, env)
        if not 0 <= i < self.program.nq:
            raise Unmodelled("qubit index out of range")
        return i

    def measure(self, index, env):
        return self.qubits[self.qubit(index, env)]

    def stmt(self, s, env):
        self.tick()
        if isinstance(s, Block):
            self.block(s.stmts, Env(env))
        elif isinstance(s, Decl):
            env.values[s.var.name] = self.converted(s.var, s.value, env)
        elif isinstance(s, Assign):
            self.assign(s, env)
        elif isinstance(s, GateCall):
            self.gate(s, env)
        elif isinstance(s, Print):
            self.lines.append("".join(self.printed(a, env) for a in s.args))
        elif isinstance(s, Jump):
            raise {"break": Broke, "continue": Continued, "end": Ended}[s.word]()
        elif isinstance(s, Return):
            raise Returned(None if s.value is None else self.int_value(s.value, env))
        elif isinstance(s, CallStmt):
            self.call(s.call, env)
        elif isinstance(s, Comment):
            pass
        elif isinstance(s, If):
            if self.truth(s.cond, env):
                self.body(s.then, env)
            elif s.other is not None:
                self.body(s.other, env)
        elif isinstance(s, For):
            self.for_loop(s, env)
        elif isinstance(s, While):
            while self.truth(s.cond, env):
                self.turn()
                try:
                    self.body(s.body, env)
                except Broke:
                    break
                except Continued:
                    pass
        elif isinstance(s, Switch):
            v = self.int_value(s.value, env)
            chosen = s.default
            for values, block in s.cases:
                if v in values:
                    chosen = block
                    break
            if chosen is not None:
                self.body(chosen, env)
        elif isinstance(s, Box):
            self.body(s.block, env)
        else:
            raise TypeError(s)

    def turn(self):
        self.turns += 1
        if self.turns > MAX_TURNS:
            raise Unmodelled("too many loop turns")

    def for_loop(self, s, env):
        if isinstance(s.values, Range):
            start = self.int_value(s.values.start, env)
            step = 1 if s.values.step is None else self.int_value(s.values.step, env)
            stop = self.int_value(s.values.stop, env)
            if step == 0:
                raise Unmodelled("range of step 0")
            values = range(start, stop + (1 if step > 0 else -1), step)
            if len(values) > 40:
                raise Unmodelled("long range")
        else:
            values = s.values
        for v in values:
            self.turn()
            inner = Env(env)
            inner.values[s.var.name] = v
            try:
                self.body(s.body, inner)
            except Broke:
                break
            except Continued:
                pass

    def gate(self, s, env):
        if s.param is not None:
            self.value(s.param, env)
        qs = [self.qubit(i, env) for i in s.qubits]
        if len(set(qs)) != len(qs):
            raise Unmodelled("a qubit twice in one gate")
        if s.gate in ("x", "gx"):
            self.qubits[qs[0]] ^= 1
        else:
            self.qubits[qs[1]] ^= self.qubits[qs[0]]

    def call(self, e, env):
        args = [self.int_value(a, env) for a in e.args]
        self.depth += 1
        if self.depth > MAX_CALL_DEPTH:
            raise Unmodelled("calls too deep")
        frame = Env()     # a subroutine sees its parameters, not the caller's variables
        for p, v in zip(e.sub.params, args):
            frame.values[p.name] = v
        try:
            self.block(e.sub.body.stmts, frame)
            result = None
        except Returned as r:
            result = r.value
        self.depth -= 1
        if e.sub.returns and result is None:
            raise Unmodelled("no value returned")
        return result

    def converted(self, var, e, env):
        """The value a store into `var` keeps of `e`."""
        if isinstance(e, Measure):
            return self.measure(e.index, env)
        v = self.value(e, env)
        if var.kind == "int":
            return checked(as_int(v))
        if var.kind == "bool":
            return truth(v)
        if var.kind == "bits":
            return Bits(var.width, v.value if isinstance(v, Bits) else as_int(v))
        return int(v) if isinstance(v, bool) else as_int(v) & 1

    def assign(self, s, env):
        t = s.target
        var = t.var
        if s.op not in ("=", "->"):
            # x op= y is x = x op (y)
            s = Assign(t, "=", Binary(s.op[:-1], t, s.value))
        if isinstance(t, Slice):
            indices = t.indices
        elif isinstance(t, Elem):
            indices = [t.index]
        elif var.register:
            indices = list(range(len(self.bits[var.name])))
        else:
            env.set(var.name, self.converted(var, s.value, env))
            return
        if isinstance(s.value, Measure) and s.value.qubits is not None:
            value = sum(self.qubits[j] << k for k, j in enumerate(s.value.qubits))
        elif len(indices) == 1 and not (var.kind == "bits" and not isinstance(t, Elem)) \
                and not isinstance(t, Slice):
            value = self.converted(Var("", "bit"), s.value, env)
        else:
            value = self.converted(Var("", "bits", len(indices)), s.value, env).value
        for k, i in enumerate(indices):
            self.store_bit(var.name, i, (value >> k) & 1)
            if isinstance(s.value, Measure):
                self.measured[var.name][i] = True


def as_int(v):
    if isinstance(v, Bits):
        return v.value
    return int(v)


def truth(v):
    return (v.value if isinstance(v, Bits) else v) != 0


def compare(op, a, b):
    return {"==": a == b, "!=": a != b, "<": a < b, "<=": a <= b, ">": a > b, ">=": a >= b}[op]


def binary(op, a, b):
    if op in ("&&", "||"):
        return (truth(a) and truth(b)) if op == "&&" else (truth(a) or truth(b))
    if op in COMPARISONS:
        return compare(op, as_int(a), as_int(b))
    if isinstance(a, Bits):
        if op in ("<<", ">>"):
            k = as_int(b)
            return Bits(a.width, a.value << k if op == "<<" else a.value >> k)
        if not isinstance(b, Bits) or b.width != a.width:
            raise Unmodelled("bits of two widths")
        return Bits(a.width, {"&": a.value & b.value, "|": a.value | b.value, "^": a.value ^ b.value}[op])
    a, b = as_int(a), as_int(b)
    if op in ("<<", ">>"):
        if not 0 <= b <= 16:
            raise Unmodelled("shift count")
        return checked(a << b if op == "<<" else a >> b)
    if op == "/":
        return trunc_div(a, b)
    if op == "%":
        if b == 0:
            raise Unmodelled("division by zero")
        return c_mod(a, b)
    return checked({"+": a + b, "-": a - b, "*": a * b, "&": a & b, "|": a | b, "^": a ^ b}[op])


# ---------------------------------------------------------------------------
# The generator.

class Ctx:
    """Where a statement is generated: the names it sees, the subroutine it
    is in, whether a `break` has a loop to leave (a box between them refuses
    it) and how deep it stands."""

    def __init__(self, names, sub, loop, depth):
        self.names, self.sub, self.loop, self.depth = names, sub, loop, depth

    def inner(self, loop=None, depth_step=1):
        return Ctx(list(self.names), self.sub, self.loop if loop is None else loop,
                   self.depth + depth_step)

    def of(self, kind, writable=False):
        return [v for v in self.names if v.kind == kind and (v.writable or not writable) and not v.register]


class Generator:
    def __init__(self, rng):
        self.rng = rng
        self.count = 0
        r = rng.random
        self.nq = rng.randint(2, 4)
        self.c = Var("c", "bits", rng.randint(1, 3), register=True)
        self.registers = [(self.c, None)]
        if r() < 0.6:
            self.d = Var("d", "bits", rng.randint(2, 4), register=True)
            self.registers.append((self.d, "".join(rng.choice("01") for _ in range(self.d.width))))
        else:
            self.d = None
        self.e = Var("e", "bit", register=True) if r() < 0.35 else None
        if self.e:
            self.registers.insert(rng.randint(0, len(self.registers)), (self.e, None))
        self.read_c = rng.choice([0.0, 0.0, 0.1, 0.25])
        self.braceless = rng.choice([0.1, 0.3, 0.6])
        self.call_rate = rng.choice([0.0, 0.15, 0.3])
        self.subs = []
        self.budget = rng.randint(8, 26)

    def loop_var(self, ctx):
        """A loop's variable: sibling loops share the short names, as
        programs written by hand do; a loop inside a loop takes another."""
        seen = {v.name for v in ctx.names}
        for name in ("i", "j", "k", "ii", "jj", "kk"):
            if name not in seen and self.chance(0.8):
                return Var(name, "int", writable=False)
        return Var(self.fresh("i"), "int", writable=False)

    def fresh(self, prefix):
        self.count += 1
        return "%s%d" % (prefix, self.count)

    def chance(self, p):
        return self.rng.random() < p

    # Expressions ---------------------------------------------------------
    def int_atom(self, ctx, calls=True, bits=True):
        rng = self.rng
        options = ["lit", "lit"]
        if ctx.of("int"):
            options += ["var", "var", "var"]
        if bits and ctx.sub is None and (self.d or self.e):
            options.append("bit")
        if bits and ctx.sub is None and self.read_c and self.chance(self.read_c):
            options.append("c")
        if calls and self.callable(ctx) and self.chance(self.call_rate):
            options += ["call", "call"]
        if bits and ctx.sub is None and self.readable() and self.chance(0.2):
            options.append("reg")
        pick = rng.choice(options)
        if pick == "lit":
            return Lit(rng.randint(-4, 9))
        if pick == "var":
            return Name(rng.choice(ctx.of("int")))
        if pick == "bit":
            return self.bit_read(ctx)
        if pick == "c":
            return Elem(self.c, rng.randrange(self.c.width))
        if pick == "reg":
            reg = rng.choice(self.readable())
            r = rng.random()
            if r < 0.4:
                return Builtin("popcount", Name(reg), "int")
            if r < 0.7:
                return Builtin("int", Name(reg), "int")
            return Builtin("int", self.slice_of(rng.randint(1, reg.width), [reg]), "int")
        return self.call(ctx)

    def readable(self):
        """The bit registers a value may read (c only where the program
        reads measured bits)."""
        return [v for v, _ in self.registers if v.kind == "bits" and (v is not self.c or self.read_c)]

    def slice_of(self, w, regs):
        """A slice of w bits of one of regs: a range up or down, every other
        bit, or a set of indices."""
        rng = self.rng
        reg = rng.choice([r for r in regs if r.width >= w])
        n = reg.width
        r = rng.random()
        a = rng.randint(0, n - w)
        if r < 0.35:
            return Slice(reg, list(range(a, a + w)), "%d:%d" % (a, a + w - 1))
        if r < 0.6:
            return Slice(reg, list(range(a + w - 1, a - 1, -1)), "%d:-1:%d" % (a + w - 1, a))
        if r < 0.75 and 2 * (w - 1) < n and w > 1:
            a = rng.randint(0, n - 1 - 2 * (w - 1))
            return Slice(reg, list(range(a, a + 2 * w - 1, 2)), "%d:2:%d" % (a, a + 2 * (w - 1)))
        indices = rng.sample(range(n), w)
        return Slice(reg, indices, "{%s}" % ", ".join(str(i) for i in indices))

    def bit_read(self, ctx):
        choices = []
        if self.d:
            choices.append(Elem(self.d, self.rng.randrange(self.d.width)))
        if self.e:
            choices.append(Name(self.e))
        return self.rng.choice(choices)

    def callable(self, ctx):
        return [s for s in self.subs if s.returns and (ctx.sub is None or s is not ctx.sub)]

    def call(self, ctx, returns=True):
        subs = self.callable(ctx) if returns else [s for s in self.subs if s is not ctx.sub]
        sub = self.rng.choice(subs)
        return Call(sub, [self.int_expr(ctx, 1) for _ in sub.params])

    def int_expr(self, ctx, depth=2, calls=True, bits=True, printable=False):
        rng = self.rng
        if depth <= 0 or self.chance(0.35):
            return self.int_atom(ctx, calls and not printable, bits and not printable)
        op = rng.choice(["+", "+", "-", "-", "*", "*", "/", "%", "&", "|", "^", "<<", ">>", "neg", "~"])
        sub = lambda: self.int_expr(ctx, depth - 1, calls, bits, printable)
        if printable:
            # In print, `+ - * /` are real arithmetic and the other operators
            # take exact integers: nothing real below those. A division comes
            # only on top (gen_print), away from comparisons.
            atom = lambda: self.int_atom(ctx, False, False)
            if op == "/":
                op = "*"
            if op in INTEGER_OPS:
                return Binary(op, atom(), Lit(rng.randint(0, 4)) if op in ("<<", ">>") else atom())
            if op == "~":
                return Unary("~", atom())
        if op == "neg":
            return Unary("-", sub())
        if op == "~":
            return Unary("~", sub())
        if op in ("<<", ">>"):
            return Binary(op, sub(), Lit(rng.randint(0, 4)))
        if op in ("/", "%"):
            divisor = Lit(rng.choice([-3, -2, 2, 3, 4, 5])) if self.chance(0.7) else sub()
            return Binary(op, sub(), divisor)
        return Binary(op, sub(), sub())

    def bool_expr(self, ctx, depth=2, calls=True, printable=False):
        rng = self.rng
        pick = rng.random()
        if depth <= 0 or pick < 0.55:
            if pick < 0.4 or (printable and not ctx.of("bool")):
                op = rng.choice(COMPARISONS)
                return Binary(op, self.int_expr(ctx, 1, calls, not printable, printable),
                              self.int_expr(ctx, 1, calls, not printable, printable))
            options = ["lit"]
            if ctx.of("bool"):
                options += ["var", "var"]
            if ctx.sub is None and not printable:
                if self.d or self.e:
                    options.append("bit")
                if self.d:
                    options.append("reg")
                if self.read_c:
                    options.append("c")
            pick = rng.choice(options)
            if pick == "lit":
                return Lit(self.chance(0.5))
            if pick == "var":
                return Name(rng.choice(ctx.of("bool")))
            if pick == "bit":
                return self.bit_read(ctx)
            if pick == "reg":
                other = Lit(rng.randint(0, (1 << self.d.width) - 1))
                if ctx.of("int") and self.chance(0.3):
                    other = Name(rng.choice(ctx.of("int")))
                if self.chance(0.2):
                    return Builtin("bool", Name(self.d) if self.chance(0.5) else self.slice_of(2, [self.d]), "bool")
                return Binary(rng.choice(COMPARISONS), Name(self.d), other)
            return self.c_read(ctx)
        if pick < 0.7:
            return Unary("!", self.bool_expr(ctx, depth - 1, calls, printable))
        return Binary(rng.choice(["&&", "||"]), self.bool_expr(ctx, depth - 1, calls, printable),
                      self.bool_expr(ctx, depth - 1, calls, printable))

    def c_read(self, ctx):
        rng = self.rng
        k = rng.randrange(self.c.width)
        r = rng.random()
        if r < 0.4:
            return Binary(rng.choice(["==", "!="]), Elem(self.c, k), Lit(rng.randint(0, 1)))
        if r < 0.7:
            return Elem(self.c, k)
        return Binary(rng.choice(COMPARISONS), Name(self.c), Lit(rng.randint(0, (1 << self.c.width) - 1)))

    def cond(self, ctx):
        if ctx.sub is None and self.read_c and self.chance(self.read_c):
            return self.c_read(ctx)
        if ctx.sub is None and self.chance(0.05):
            return self.int_expr(ctx, 1)     # an int as a truth
        return self.bool_expr(ctx)

    def bits_expr(self, ctx, w, depth=2):
        """A value of w bits."""
        rng = self.rng
        same = [v for v in self.readable() if v.width == w]
        wider = [v for v in self.readable() if v.width >= w]
        r = rng.random()
        if depth <= 0 or r < 0.3:
            pick = rng.random()
            if pick < 0.4 or not wider:
                return BitsLit("".join(rng.choice("01") for _ in range(w)))
            if pick < 0.65 and same:
                return Name(rng.choice(same))
            if pick < 0.85:
                return self.slice_of(w, wider)
            return Builtin("bit[%d]" % w, self.int_expr(ctx, 1, bits=False), "bits", w)
        if r < 0.45:
            return Unary("~", self.bits_expr(ctx, w, depth - 1))
        if r < 0.6:
            return Binary(rng.choice(["<<", ">>"]), self.bits_expr(ctx, w, depth - 1), Lit(rng.randint(0, 3)))
        if r < 0.7:
            return Rotate(rng.choice(["rotl", "rotr"]), Name(rng.choice(same)) if same else self.bits_expr(ctx, w, 0),
                          rng.randint(0, 5))
        return Binary(rng.choice(["&", "|", "^"]), self.bits_expr(ctx, w, depth - 1), self.bits_expr(ctx, w, depth - 1))

    def qubit_index(self, ctx):
        if self.chance(0.8):
            return Lit(self.rng.randrange(self.nq))
        return self.int_expr(ctx, 1)

    # Statements ----------------------------------------------------------
    def block(self, ctx, n):
        ctx = ctx.inner(depth_step=0)      # what the block declares stays in it
        stmts = []
        for _ in range(n):
            s = self.stmt(ctx)
            stmts.append(s)
            if isinstance(s, (Jump, Return)) and not self.chance(0.25):
                break       # a few blocks go on past a jump, as dead text
        return Block(stmts)

    def body(self, ctx, n=None):
        """A body: braced, or one statement without braces."""
        if self.chance(self.braceless):
            s = self.stmt(ctx, simple=True)
            s.inline = self.chance(0.5)
            return s
        return self.block(ctx, n if n is not None else self.rng.randint(1, 3))

    def stmt(self, ctx, simple=False):
        rng = self.rng
        top = ctx.sub is None
        self.budget -= 1
        if self.budget < 0:
            # The program is long enough: only statements without bodies.
            leaf = [self.gen_assign, self.gen_print, self.gen_gate]
            if top:
                leaf.append(self.gen_measure)
            return rng.choice(leaf)(ctx)
        weights = {"assign": 5, "print": 4, "gate": 3, "if": 4, "for": 3, "while": 2, "switch": 2,
                   "call": 2 if self.subs else 0, "chain": 1.5, "jumpy": 1.5}
        if not simple:
            weights.update(decl=4, box=0.7, block=0.3, comment=0.5)
        if top:
            weights.update(bits=3 if (self.d or self.e) else 0.5, measure=3)
        # Jumps are likelier as bodies without braces, whose reading on
        # past the jump is where a reader goes wrong.
        if ctx.loop:
            weights.update(brk=3 if simple else 1.2, cont=3 if simple else 1.2)
        if ctx.sub is not None:
            weights.update(ret=3 if simple else 1.5)
        weights["end"] = 0.25
        deep = ctx.depth >= 6
        if deep:
            for k in ("if", "for", "while", "switch", "box", "block", "chain", "jumpy"):
                weights.pop(k, None)
        kinds = list(weights)
        kind = rng.choices(kinds, [weights[k] for k in kinds])[0]
        if kind == "while":
            return self.gen_while(ctx, simple)
        return getattr(self, "gen_" + kind)(ctx)

    def gen_decl(self, ctx):
        regs = [v for v, _ in self.registers if v.kind == "bits" and (v is not self.c or self.read_c)]
        if ctx.sub is None and regs and self.chance(0.1):
            var = Var(self.fresh("n") if self.chance(0.6) else self.fresh("ok"), "int")
            if var.name.startswith("ok"):
                var.kind = "bool"
            value = Name(self.rng.choice(regs))
        elif self.chance(0.7):
            var = Var(self.fresh("n"), "int")
            value = self.int_expr(ctx)
        else:
            var = Var(self.fresh("ok"), "bool")
            value = self.bool_expr(ctx)
        ctx.names.append(var)
        return Decl(var, value)

    def gen_assign(self, ctx):
        rng = self.rng
        ints, bools = ctx.of("int", True), ctx.of("bool", True)
        if not ints and not bools:
            return self.gen_print(ctx)
        if ints and (not bools or self.chance(0.75)):
            var = rng.choice(ints)
            op = rng.choice(["=", "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="])
            if op in ("<<=", ">>="):
                value = Lit(rng.randint(0, 3))
            elif op in ("/=", "%="):
                value = Lit(rng.choice([-3, 2, 3, 4])) if self.chance(0.7) else self.int_expr(ctx, 1)
            else:
                value = self.int_expr(ctx)
            return Assign(Name(var), op, value)
        return Assign(Name(rng.choice(bools)), "=", self.bool_expr(ctx))

    def gen_bits(self, ctx):
        rng = self.rng
        regs = [v for v in (self.d, self.e) if v] or [self.c]
        reg = rng.choice(regs)
        if reg.kind == "bits" and self.chance(0.55):
            r = rng.random()
            if r < 0.5:
                return Assign(Name(reg), "=", self.bits_expr(ctx, reg.width))
            if r < 0.7:
                # An int stored into bits holds no bit operand: with one, the
                # expression would be a bit vector of the operand's width.
                return Assign(Name(reg), "=", self.int_expr(ctx, bits=False))
            if r < 0.85:
                return Assign(Name(reg), rng.choice(["&=", "|=", "^="]), self.bits_expr(ctx, reg.width, 1))
            return Assign(Name(reg), rng.choice(["<<=", ">>="]), Lit(rng.randint(0, 3)))
        if self.chance(0.2):
            # A store into a slice (of c too: a store reads nothing).
            regs = [v for v, _ in self.registers if v.kind == "bits"]
            target = self.slice_of(rng.randint(1, max(v.width for v in regs)), regs)
            w = target.width
            value = self.bits_expr(ctx, w) if self.chance(0.7) else self.int_expr(ctx, 1, bits=False)
            return Assign(target, "=", value)
        target = Elem(reg, rng.randrange(reg.width)) if reg.kind == "bits" else Name(reg)
        r = rng.random()
        if r < 0.35:
            value = self.bool_expr(ctx, 1)
        elif r < 0.65:
            value = self.int_expr(ctx, 1, bits=False)
        elif r < 0.8:
            value = self.bit_read(ctx) if (self.d or self.e) else Lit(1)
        else:
            return Assign(target, rng.choice(["&=", "|=", "^="]), Lit(rng.randint(0, 1)))
        return Assign(target, "=", value)

    def gen_measure(self, ctx):
        rng = self.rng
        r = rng.random()
        targets = [self.c]
        if self.read_c and self.d:
            targets.append(self.d)      # then reads of d may read measured bits too
        if r < 0.25:
            # Several qubits into as many bits: a slice, or a whole register.
            reg = rng.choice(targets)
            w = rng.randint(1, min(reg.width, self.nq))
            if w == reg.width and self.chance(0.4):
                target = Name(reg)
            else:
                target = self.slice_of(w, [reg])
            qubits = rng.sample(range(self.nq), w)
            if qubits == list(range(qubits[0], qubits[0] + w)) and w > 1:
                form = "%d:%d" % (qubits[0], qubits[-1])
            else:
                form = "{%s}" % ", ".join(str(j) for j in qubits)
            return Assign(target, "=", Measure(qubits=qubits, form=form))
        if self.read_c and self.e and r < 0.35:
            target = Name(self.e)
        else:
            reg = rng.choice(targets)
            target = Elem(reg, rng.randrange(reg.width))
        return Assign(target, "->" if self.chance(0.2) else "=", Measure(self.qubit_index(ctx)))

    def gen_gate(self, ctx):
        rng = self.rng
        kind = rng.choice(["x", "x", "cx", "g", "gx"])
        if kind in ("cx", "g"):
            if self.chance(0.8):
                a, b = rng.sample(range(self.nq), 2)
                return GateCall(kind, [Lit(a), Lit(b)])
            return GateCall(kind, [self.qubit_index(ctx), self.qubit_index(ctx)])
        param = None
        if kind == "gx":
            # A gate parameter is real arithmetic: no division there, which
            # could make it infinite.
            param = self.param_expr(ctx)
        return GateCall(kind, [self.qubit_index(ctx)], param)

    def param_expr(self, ctx, depth=1):
        if depth <= 0 or self.chance(0.5):
            return self.int_atom(ctx)
        return Binary(self.rng.choice(["+", "-", "*"]), self.param_expr(ctx, depth - 1),
                      self.param_expr(ctx, depth - 1))

    def gen_print(self, ctx):
        rng = self.rng
        args = []
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            r = rng.random()
            names = [v for v in ctx.names if not v.register]
            if ctx.sub is None:
                names += [v for v, _ in self.registers if v is not self.c or self.read_c]
            if r < 0.2:
                args.append(rng.choice(["a", "b c", "x=", " ", "end", "-", "}", "{", "a;b", "// c", "/* d */",
                                        "100%", "", "case 1 {"]))
            elif r < 0.5 and names:
                args.append(Name(rng.choice(names)))
            elif r < 0.6 and ctx.sub is None and (self.d or self.e or self.read_c):
                if self.read_c and (self.chance(0.4) or not (self.d or self.e)):
                    args.append(Elem(self.c, rng.randrange(self.c.width)))
                else:
                    args.append(self.bit_read(ctx))
            elif r < 0.8:
                e = self.int_expr(ctx, 2, printable=True)
                if self.chance(0.2):
                    e = Binary("/", e, Lit(rng.choice([2, 3, 4, -8])))
                args.append(e)
            else:
                args.append(self.bool_expr(ctx, 1, printable=True))
        return Print(args)

    def gen_comment(self, ctx):
        return Comment(self.rng.choice(["// }", "// {", "/* } */", "/* { x q[0]; */", '// print("x");',
                                        "/* end; */", "// break; continue;", "/* \" */"]))

    def gen_brk(self, ctx):
        return Jump("break")

    def gen_cont(self, ctx):
        return Jump("continue")

    def gen_end(self, ctx):
        return Jump("end")

    def gen_ret(self, ctx):
        return Return(self.int_expr(ctx) if ctx.sub.returns else None)

    def gen_call(self, ctx):
        subs = [s for s in self.subs if s is not ctx.sub]
        if not subs:
            return self.gen_print(ctx)
        return CallStmt(self.call(ctx, returns=False))

    def gen_if(self, ctx):
        rng = self.rng
        inner = ctx.inner()
        other = None
        r = rng.random()
        if r >= 0.5 and r < 0.6:
            then = None
        else:
            then = self.body(inner)
        if r < 0.3:
            other = self.body(ctx.inner())
        elif r < 0.5:
            other = self.gen_if(ctx)          # else if
        elif r < 0.6:
            # A loop as the body of an if that has an else.
            then = self.gen_for(inner) if self.chance(0.6) else self.gen_while(inner, simple=True)
            then.inline = self.chance(0.5)
            other = self.body(ctx.inner())
        if other is not None and not isinstance(then, Block) and then.opens_if():
            then = Block([then])
        return If(self.cond(ctx), then, other)

    def range_bound(self, ctx, lo, hi):
        if self.call_rate and self.chance(self.call_rate):
            return self.int_expr(ctx, 1)
        if ctx.of("int") and self.chance(0.15):
            return Name(self.rng.choice(ctx.of("int")))
        return Lit(self.rng.randint(lo, hi))

    def gen_for(self, ctx):
        rng = self.rng
        var = self.loop_var(ctx)
        inner = ctx.inner(loop=True)
        inner.names.append(var)
        r = rng.random()
        if r < 0.25:
            values = rng.sample(range(-2, 9), rng.randint(1, 4))
        elif r < 0.55:
            values = Range(self.range_bound(ctx, -2, 3), None, self.range_bound(ctx, -1, 5))
        else:
            step = rng.choice([-3, -2, -1, 2, 3])
            start = self.range_bound(ctx, -2, 7)
            stop = self.range_bound(ctx, -3, 7)
            values = Range(start, Lit(step) if self.chance(0.85) else self.range_bound(ctx, -2, 3), stop)
        if self.chance(0.15):
            body = self.gen_switch(inner)        # a switch as the loop body
            body.inline = self.chance(0.5)
        else:
            body = self.body(inner)
        return For(var, values, body)

    def gen_while(self, ctx, simple=False):
        rng = self.rng
        if ctx.sub is None and self.read_c and self.chance(0.4):
            # On a measured bit: flip the qubit and measure again until the
            # bit shows the value sought.
            k, j = rng.randrange(self.c.width), rng.randrange(self.nq)
            want = rng.randint(0, 1)
            inner = ctx.inner(loop=True)
            stmts = [self.stmt(inner) for _ in range(rng.randint(0, 2))]
            flip = GateCall("x", [Lit(j)])
            first = []
            if self.chance(0.4):
                # Many turns: the qubit flips only once a counter reaches its mark.
                turns = Var(self.fresh("w"), "int")
                first.append(Decl(turns, Lit(0)))
                stmts.insert(0, Assign(Name(turns), "+=", Lit(1)))
                flip = If(Binary(">=", Name(turns), Lit(rng.randint(1, 4))), flip, None)
                flip.inline = self.chance(0.5)
            stmts += [flip, Assign(Elem(self.c, k), "=", Measure(Lit(j)))]
            cond = Binary("!=", Elem(self.c, k), Lit(want))
            return Block(first + [Assign(Elem(self.c, k), "=", Measure(Lit(j))), While(cond, Block(stmts))])
        limit = rng.choice([0, 1, 1, 2, 3, 5])
        inner = ctx.inner(loop=True)
        if simple:
            # Where no declaration may stand, a variable in sight counts the
            # turns: from wherever it stands up to the limit.
            counters = ctx.of("int", True)
            if not counters:
                return self.gen_for(ctx)
            counter, init = rng.choice(counters), None
        else:
            counter = Var(self.fresh("w"), "int")
            init = Decl(counter, Lit(0))
            inner.names.append(counter)
        step = Assign(Name(counter), "+=", Lit(1))
        if self.call_rate and self.chance(0.3):
            bound = self.int_expr(ctx, 1)
        else:
            bound = Lit(limit)
        cond = Binary("<", Name(counter), bound)
        if self.chance(0.2):
            # A switch as the body, each of its clauses counting the turn.
            cases, default = self.cases(inner, lead=step)
            body = Switch(Name(counter), cases, default if default is not None else Block([step]))
            body.inline = self.chance(0.5)
        elif self.chance(self.braceless * 0.5):
            body = step
            body.inline = self.chance(0.5)
        else:
            body = Block([step] + self.block(inner, rng.randint(0, 3)).stmts)
        loop = While(cond, body)
        if init is None:
            return loop
        if self.chance(0.1):
            return Block([init, loop])
        ctx.names.append(counter)
        return _Seq([init, loop])

    def cases(self, ctx, lead=None):
        rng = self.rng
        pool = rng.sample(range(-2, 7), rng.randint(1, 5))
        cases = []
        while pool:
            n = rng.randint(1, min(3, len(pool)))
            values, pool = pool[:n], pool[n:]
            block = self.block(ctx.inner(), rng.randint(0, 2))
            if lead is not None:
                block.stmts.insert(0, lead)
            cases.append((values, block))
        default = None
        if self.chance(0.5):
            default = self.block(ctx.inner(), rng.randint(0, 2))
            if lead is not None:
                default.stmts.insert(0, lead)
        return cases, default

    def gen_switch(self, ctx):
        cases, default = self.cases(ctx)
        regs = [v for v, _ in self.registers if v.kind == "bits" and (v is not self.c or self.read_c)]
        if ctx.sub is None and regs and self.chance(0.15):
            value = Name(self.rng.choice(regs))
        elif self.chance(0.5) or not ctx.of("int"):
            value = self.int_expr(ctx, 1)
        else:
            value = Name(self.rng.choice(ctx.of("int")))
        return Switch(value, cases, default)

    def gen_box(self, ctx):
        # A box refuses break and continue: nothing inside it sees the loop.
        return Box(self.block(ctx.inner(loop=False), self.rng.randint(1, 3)))

    def gen_block(self, ctx):
        return self.block(ctx.inner(), self.rng.randint(1, 3))

    def gen_chain(self, ctx):
        """A jump (break, continue, end, return) nested 1 to 7 levels deep in
        ifs, else branches, switch cases and bare blocks."""
        rng = self.rng
        words = ["end"]
        if ctx.loop:
            words += ["break", "continue"] * 3
        if ctx.sub is not None:
            words += ["return"] * 3
        word = rng.choice(words)
        levels = rng.randint(1, 7)
        inner_ctx = ctx
        wrappers = []
        for _ in range(levels):
            wrappers.append(rng.choice(["if", "if", "else", "case", "block", "box"] if word == "end"
                                       else ["if", "if", "else", "case", "block"]))
        jump = Return(self.int_expr(ctx, 1) if ctx.sub.returns else None) if word == "return" else Jump(word)
        s = jump
        for w in reversed(wrappers):
            inner_ctx = ctx.inner()
            before = [rng.choice([self.gen_assign, self.gen_print, self.gen_gate])(inner_ctx)
                      for _ in range(rng.randint(0, 1))]
            block = Block(before + [s])
            if w in ("if", "else") and not before and self.chance(0.4):
                block = s           # a body without braces
                s.inline = self.chance(0.5)
            if w == "if":
                s = If(self.chain_cond(ctx), block, None)
            elif w == "else":
                then = Block([])
                if self.chance(0.4):
                    then = rng.choice([self.gen_assign, self.gen_print, self.gen_gate])(ctx.inner())
                    then.inline = self.chance(0.5)
                s = If(Lit(False) if self.chance(0.5) else self.chain_cond(ctx), then, block)
            elif w == "case":
                k = rng.randint(-1, 3)
                s = Switch(Lit(k), [([k, k + 7], block)], Block([]) if self.chance(0.3) else None)
            elif w == "box":
                s = Box(block)
            else:
                s = block
        return s

    def gen_jumpy(self, ctx):
        """A loop whose body, without braces, is an if-else that leaves the
        turn (continue, break, end, return) on some turns, the last among
        them, and runs a statement on the others."""
        rng = self.rng
        words = ["continue", "continue", "break", "end"] + (["return"] * 2 if ctx.sub is not None else [])
        word = rng.choice(words)
        jump = Return(self.int_expr(ctx, 1) if ctx.sub.returns else None) if word == "return" else Jump(word)
        jump.inline = self.chance(0.5)
        if self.chance(0.7):
            var = self.loop_var(ctx)
            inner = ctx.inner(loop=True)
            inner.names.append(var)
            lo, hi = rng.randint(-1, 2), rng.randint(1, 4)
            values = Range(Lit(lo), None, Lit(hi)) if self.chance(0.7) else rng.sample(range(-1, 5), 3)
            k = rng.randint(lo - 1, hi + 1) if isinstance(values, Range) else rng.choice(values)
            cond = Binary(rng.choice(["==", ">=", "<", "!="]), Name(var), Lit(k))
            other = rng.choice([self.gen_assign, self.gen_print, self.gen_gate])(inner)
            other.inline = self.chance(0.5)
            body = If(cond, jump, other) if self.chance(0.5) else If(Unary("!", cond), other, jump)
            if self.chance(0.2):
                body = If(cond, jump, None)
            body.inline = self.chance(0.5)
            return For(var, values, body)
        # While: the counter moves on in both branches.
        counters = ctx.of("int", True)
        if not counters:
            return self.gen_for(ctx)
        w = rng.choice(counters)
        step = Assign(Name(w), "+=", Lit(1))
        limit = Lit(rng.randint(-1, 4))
        cond = Binary(rng.choice(["==", ">="]), Name(w), Binary("-", limit, Lit(1)))
        body = If(cond, Block([step, jump]), step)
        body.inline = self.chance(0.5)
        return While(Binary("<", Name(w), limit), body)

    def chain_cond(self, ctx):
        if self.chance(0.5):
            return Lit(True)
        return self.cond(ctx)

    # Subroutines and the program -----------------------------------------
    def gen_sub(self):
        rng = self.rng
        params = [Var(self.fresh("a"), "int", writable=False) for _ in range(rng.randint(0, 2))]
        sub = Sub(self.fresh("f"), params, self.chance(0.75))
        ctx = Ctx(list(params), sub, False, 1)
        stmts = self.block(ctx, rng.randint(1, 4)).stmts
        if params and self.chance(0.3):
            # The program ends inside the call for some arguments.
            stmts.insert(rng.randint(0, len(stmts)), If(Binary(rng.choice([">", "==", "<"]), Name(params[0]),
                                                             Lit(rng.randint(0, 4))), Jump("end"), None))
        if sub.returns:
            stmts.append(Return(self.int_expr(ctx)))
        sub.body = Block(stmts)
        self.subs.append(sub)

    def program(self):
        rng = self.rng
        for _ in range(rng.choice([0, 0, 1, 2, 3])):
            self.gen_sub()
        ctx = Ctx([], None, False, 0)
        stmts = []
        for _ in range(rng.randint(3, 9)):
            s = self.stmt(ctx)
            stmts += s.stmts if isinstance(s, _Seq) else [s]
        if self.chance(0.5):
            for k in range(min(self.c.width, self.nq)):
                stmts.append(Assign(Elem(self.c, k), "=", Measure(Lit(k))))
        return Program(self.nq, self.registers, self.subs, Block(stmts))


class _Seq(Block):
    """Statements that stand side by side in the enclosing block (a while
    loop and its counter's declaration), not a block of their own."""

    def lines(self, ind):
        return self.inner(ind)


def _flatten(stmts):
    out = []
    for s in stmts:
        out += _flatten(s.stmts) if isinstance(s, _Seq) else [s]
    return out


def generate(seed):
    """The program of one seed and its outcome."""
    rng = random.Random(seed)
    for _ in range(200):
        gen = Generator(rng)
        prog = gen.program()
        _unseq(prog.body)
        for sub in prog.subs:
            _unseq(sub.body)
        text = prog.text()
        if text.count("\n") > MAX_LINES:
            continue
        try:
            outcome = Machine(prog).outcome()
        except Unmodelled:
            continue
        return text, outcome
    raise RuntimeError("seed %d made no program the model covers" % seed)


def _unseq(node):
    """Splices every _Seq into the block that holds it."""
    if isinstance(node, Block):
        node.stmts = _flatten(node.stmts)
        for s in node.stmts:
            _unseq(s)
    elif isinstance(node, If):
        node.then = _unseq_body(node.then)
        node.other = _unseq_body(node.other)
    elif isinstance(node, (For, While)):
        node.body = _unseq_body(node.body)
    elif isinstance(node, Switch):
        for _, block in node.cases:
            _unseq(block)
        if node.default is not None:
            _unseq(node.default)
    elif isinstance(node, Box):
        _unseq(node.block)


def _unseq_body(body):
    if isinstance(body, _Seq):
        body = Block(body.stmts)   # a body of two statements needs braces
    if body is not None:
        _unseq(body)
    return body


# ---------------------------------------------------------------------------
# The roads, and what each must give.

SHOTS = 3
REPORT = re.compile(r"Error (E\d+): ")


def _road(fn):
    """Runs one road: (counts or None, the code of its report or None, what it printed)."""
    out = io.StringIO()
    counts, code = None, None
    try:
        with contextlib.redirect_stdout(out):
            counts = fn()
    except Exception as err:      # anything but a report's RuntimeError is a disagreement too
        found = REPORT.search(out.getvalue()) if isinstance(err, RuntimeError) else None
        code = found.group(1) if found else "%s: %s" % (type(err).__name__, err)
    return counts, code, out.getvalue()


def roads(hfl, text, path, shots):
    def file_run(precision):
        return lambda: hfl.BackendV2().run(path, shots=shots, precision=precision,
                                           max_threads=1).result().get_counts()

    def circuit(load):
        return lambda: hfl.BackendV2().run(load(), shots=shots).result().get_counts()

    return {
        "file run, single": _road(file_run("single")),
        "file run, double": _road(file_run("double")),
        "OpenQASM().loads": _road(circuit(lambda: hfl.OpenQASM().loads(text))),
        "from_qasm_str": _road(circuit(lambda: hfl.QuantumCircuit.from_qasm_str(text))),
        "from_qasm_file": _road(circuit(lambda: hfl.QuantumCircuit.from_qasm_file(path))),
    }


def differences(outcome, results, shots):
    """How each road differs from the outcome, and the codes of the reports
    that refused what the road should have run."""
    diffs, codes = [], []
    printed = "".join(line + "\n" for line in outcome.lines)
    for road, (counts, code, out) in results.items():
        want_counts, want_out = {outcome.key: shots}, printed
        if road.startswith("file run"):
            # Interpreted once per shot when it reads a measured bit (every
            # shot on the run's own thread with max_threads=1), else run once
            # as a circuit.
            if outcome.reads_measured:
                want_out = printed * shots
        elif outcome.reads_measured:
            before = "".join(line + "\n" for line in outcome.lines[:outcome.read_at])
            if code != "E83" or not out.startswith(before) or not out[len(before):].startswith("Error E83: "):
                diffs.append("%s: expected the lines %r, then Error E83; got %s after %r"
                             % (road, before, code or counts, out))
                if code not in (None, "E83"):
                    codes.append(code)
            continue
        if code is not None:
            codes.append(code)
            diffs.append("%s: refused with %s: %r" % (road, code, out))
            continue
        if counts != want_counts:
            diffs.append("%s: counts %r, expected %r" % (road, counts, want_counts))
        if out != want_out:
            diffs.append("%s: printed %r, expected %r" % (road, out, want_out))
    return diffs, codes


def check(hfl, seed, workdir, shots=SHOTS):
    """(program text, outcome, differences, refusal codes) of one seed."""
    text, outcome = generate(seed)
    path = os.path.join(workdir, "program_%d.qasm" % seed)
    with open(path, "w") as f:
        f.write(text)
    try:
        diffs, codes = differences(outcome, roads(hfl, text, path, shots), shots)
    finally:
        os.remove(path)
    return text, outcome, diffs, codes


# ---------------------------------------------------------------------------
# On demand: many seeds over several processes.

_worker = {}


def _start_worker():
    import HalcyonForgeLib as hfl
    _worker["hfl"] = hfl
    _worker["dir"] = tempfile.mkdtemp(prefix="programs_")


def _check_seeds(seeds):
    rows = []
    for seed in seeds:
        text, outcome, diffs, codes = check(_worker["hfl"], seed, _worker["dir"])
        rows.append((seed, outcome.reads_measured, codes[0] if codes else None, diffs, text if diffs else None))
    return rows


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs generated OpenQASM 3 programs on every road and compares "
                                                 "each with the outcome worked out by the generator.")
    parser.add_argument("--seeds", type=int, default=10000, help="how many programs (default 10000)")
    parser.add_argument("--start", type=int, default=0, help="the first seed (default 0)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="processes (default: one per processor this process may use)")
    parser.add_argument("--show", type=int, default=5, help="disagreements to print in full (default 5)")
    args = parser.parse_args(argv)

    seeds = list(range(args.start, args.start + args.seeds))
    chunks = [seeds[k:k + 50] for k in range(0, len(seeds), 50)]
    import multiprocessing
    rows = []
    with multiprocessing.get_context("spawn").Pool(max(args.jobs, 1), initializer=_start_worker) as pool:
        for batch in pool.imap_unordered(_check_seeds, chunks):
            rows += batch
    rows.sort()
    import HalcyonForgeLib as hfl
    print("module: %s" % hfl.__file__)
    agreed = [r for r in rows if not r[3]]
    refused = collections.Counter(r[2] for r in rows if r[3] and r[2])
    other = [r for r in rows if r[3] and not r[2]]
    reads = sum(1 for r in rows if r[1])
    print("seeds %d to %d: %d programs ran, %d agreed on every road (%d of them read a measured bit: "
          "E83 on the loads, as they must)" % (args.start, args.start + args.seeds - 1, len(rows), len(agreed), reads))
    print("refused: %d%s" % (sum(refused.values()),
                             "".join(" %s: %d" % kv for kv in sorted(refused.items())) and
                             " (" + ", ".join("%s: %d" % kv for kv in sorted(refused.items())) + ")"))
    print("other disagreements: %d" % len(other))
    shown = [r for r in rows if r[3]][:args.show]
    for seed, _, code, diffs, text in shown:
        print("\n--- seed %d%s\n%s" % (seed, " (refused with %s)" % code if code else "", text))
        for d in diffs:
            print("  " + d)
    return 0 if len(agreed) == len(rows) else 1


if __name__ == "__main__":
    sys.exit(main())
