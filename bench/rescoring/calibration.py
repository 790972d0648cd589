#!/usr/bin/env python3
"""Calibration of the rescoring's q-values by entrapment: at several cuts,
how many spectra are accepted and how many of them lie on background
proteins only, against the count a true rate would put there (the cut times
the accepted spectra times the background's share of the target residues:
a false match lands in a protein in proportion to its length). The
rescored figures are those of split family 0, what korvex-percolator
reports, with the least and most over all families; the engine's score is
counted the same way (each spectrum's rank-1 target against its rank-1
decoy), not by korvex-summary's threshold search.

  calibration.py TABLE FASTA BACKGROUND_REGEX SHARE [--cuts 0.01,0.02,0.05,0.1]

TABLE is split_families_bench's output. Prints markdown table rows:
cut | rescored: accepted, on background, expected | engine: the same.
"""
import re
import sys

from entrapment import background_arguments, peptide_residues, sample_sequences


def rank_one_targets(table):
    """(q-values per column, on background?) of each spectrum's rank-1 target."""
    rows = []
    with open(table) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[1] == "1" and fields[2] == "0":
                rows.append((fields[3], [float(q) for q in fields[4:]]))
    return rows


def counts(rows, sample, column, cut):
    accepted = background = 0
    for peptide, q in rows:
        if q[column] <= cut:
            accepted += 1
            background += peptide_residues(peptide) not in sample
    return accepted, background


def cell(values):
    low, high = min(values), max(values)
    return f"{values[0]}" if low == high else f"{values[0]} ({low}-{high})"


def main():
    args = background_arguments("table", "0.01,0.02,0.05,0.1").parse_args()
    sample = sample_sequences(args.fasta, re.compile(args.background))
    rows = rank_one_targets(args.table)
    engine = len(rows[0][1]) - 1
    for cut in (float(c) for c in args.cuts.split(",")):
        families = [counts(rows, sample, f, cut) for f in range(engine)]
        accepted = [a for a, _ in families]
        background = [b for _, b in families]
        engine_accepted, engine_background = counts(rows, sample, engine, cut)
        print(f"{cut * 100:g} % | {cell(accepted)} | {cell(background)} | "
              f"{cut * accepted[0] * args.share:.2f} | {engine_accepted} | {engine_background} | "
              f"{cut * engine_accepted * args.share:.2f} |")


if __name__ == "__main__":
    sys.exit(main())
