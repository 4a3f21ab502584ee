"""The counts that the table scripts (angle_table.py, comparison_table.py,
conversion_table.py) print: a table's entries by context."""
import collections


def print_by_context(contexts, context_of, groups):
    """Prints a line for each context with how many descriptions of each group
    ((label, descriptions) pairs, such as ("right", right)) belong to it."""
    counts = collections.defaultdict(collections.Counter)
    for label, descriptions in groups:
        for description in descriptions:
            counts[context_of(description)][label] += 1
    width = max(len(context) for context in contexts)
    for context in contexts:
        print(f"  {context:{width}}" + "".join(f" {counts[context][label]:7} {label}" for label, _ in groups))
