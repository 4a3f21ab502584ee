"""Builds a small circuit and prints what it holds."""
import HalcyonForgeLib as hfl

print("HalcyonForgeLib", hfl.__version__)
