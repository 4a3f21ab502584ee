"""The front page stays a page a newcomer scans, it reaches every topic page
under docs/, and no link of the pages leads nowhere: a file that does not
exist, or an anchor that no heading gives."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
TOPIC_PAGES = sorted((ROOT / "docs").glob("*.md"))
PAGES = [README] + TOPIC_PAGES
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```.*?^```[^\n]*$", re.S | re.M)
CODE_SPAN = re.compile(r"(`+).+?\1", re.S)


def page_id(page):
    return page.relative_to(ROOT).as_posix()


def unfenced(text):
    """The text with its fenced blocks blanked (a `# comment` there is no
    heading), line for line."""
    return FENCE.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def prose(text):
    """The text outside fenced blocks and code spans, where `a[8](u)` is code,
    not a link."""
    return CODE_SPAN.sub(lambda m: "\n" * m.group(0).count("\n"), unfenced(text))


def slug(title):
    """GitHub's anchor of a heading: lower case, punctuation but - and _
    dropped, blanks as hyphens."""
    return re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")


def anchors(page):
    """The anchors of a page's headings; a repeated one gets -1, -2, ... as on GitHub."""
    seen = {}
    out = set()
    for line in unfenced(page.read_text()).splitlines():
        m = re.match(r"#{1,6} (.*)", line)
        if m:
            base = slug(m.group(1))
            out.add(base if base not in seen else f"{base}-{seen[base]}")
            seen[base] = seen.get(base, 0) + 1
    return out


def test_the_front_page_is_short_and_reaches_every_topic_page():
    assert TOPIC_PAGES
    assert len(README.read_text().splitlines()) <= 400
    linked = {(ROOT / target.split("#")[0]).resolve() for target in LINK.findall(prose(README.read_text()))}
    assert [page_id(p) for p in TOPIC_PAGES if p.resolve() not in linked] == []


@pytest.mark.parametrize("page", PAGES, ids=page_id)
def test_every_link_reaches_a_file_and_a_heading(page):
    broken = []
    for target in LINK.findall(prose(page.read_text())):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        goal = (page.parent / path).resolve() if path else page
        if not goal.is_file() or (anchor and anchor not in anchors(goal)):
            broken.append(target)
    assert broken == []


@pytest.mark.parametrize("page", PAGES, ids=page_id)
def test_a_reader_meets_a_heading_every_150_lines(page):
    lines = unfenced(page.read_text()).splitlines()
    headings = [0] + [n for n, line in enumerate(lines, 1) if line.startswith("#")] + [len(lines) + 1]
    assert max(b - a - 1 for a, b in zip(headings, headings[1:])) <= 150
