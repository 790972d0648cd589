#!/usr/bin/env python3
"""Entrapment count of a rescoring benchmark run: of the spectra that
korvex-percolator's target results accept (each query's best line, q-value
within CUT), how many hold a peptide found in background proteins only. A
peptide counts as the sample's when its residues, I and L taken as one (the
same mass), occur in any protein that is not background: a spectrum of the
BSA peptide YLYEIAR matched to a background protein's YIYELAR is not false.

  entrapment.py TARGET_RESULTS FASTA BACKGROUND_REGEX [--cut 0.01]

Prints "ACCEPTED BACKGROUND".
"""
import argparse
import re
import sys


def sample_sequences(fasta, background):
    """The I/L-merged sequences of the FASTA's target entries that are not background."""
    sequences, keep, current = [], False, []
    with open(fasta) as f:
        for line in f:
            if line.startswith(">"):
                if keep:
                    sequences.append("".join(current))
                keep = not line[1:].startswith("DECOY_") and not background.search(line)
                current = []
            elif keep:
                current.append(line.strip().replace("I", "L"))
    if keep:
        sequences.append("".join(current))
    return "|".join(sequences)


def background_arguments(source, cuts):
    """A parser of the calibration scripts' command line: SOURCE, the FASTA,
    the background's header pattern, its share of the target residues and
    --cuts (default CUTS)."""
    parser = argparse.ArgumentParser()
    parser.add_argument(source)
    parser.add_argument("fasta")
    parser.add_argument("background")
    parser.add_argument("share", type=float)
    parser.add_argument("--cuts", default=cuts)
    return parser


def peptide_residues(peptide):
    """The residues of a results file's peptide ("X.PEP1TIDE.X"), I and L taken as one."""
    return "".join(c for c in peptide[2:-2] if c.isalpha()).replace("I", "L")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("fasta")
    parser.add_argument("background")
    parser.add_argument("--cut", type=float, default=0.01)
    args = parser.parse_args()
    sample = sample_sequences(args.fasta, re.compile(args.background))
    seen, accepted, entrapped = set(), 0, 0
    with open(args.results) as f:
        next(f, None)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            query = fields[0].split(";")[0]
            if query in seen:
                continue
            seen.add(query)
            if float(fields[2]) > args.cut:
                continue
            accepted += 1
            entrapped += peptide_residues(fields[4]) not in sample
    print(accepted, entrapped)


if __name__ == "__main__":
    sys.exit(main())
