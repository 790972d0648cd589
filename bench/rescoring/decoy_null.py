#!/usr/bin/env python3
"""Is the engine's own decoy search a like-for-like null for its target
search? Read from one search's rescoring input file (each spectrum's rank-1
target and rank-1 decoy with the engine's score and candidate count):

- candidates: the decoy search's candidate peptides per spectrum over the
  target search's (median over the spectra, and the totals' ratio);
- paired: of the spectra whose rank-1 target lies on background proteins
  only (a false match for certain), how often that target outscores the
  same spectrum's rank-1 decoy, over all of them and over those where one
  of the two lies above the engine's threshold: a like-for-like null gives
  about half;
- above the threshold (score above the query's threshold): decoys against
  background-only targets, and the count an unbiased decoy search predicts
  for the latter: the decoys times the background's share of the target
  residues;
- at each cut (q-values counted as calibration.py does, each spectrum's
  rank-1 target against its rank-1 decoy): accepted, decoys within the cut
  and their ratio to the accepted, background-only, and the count a true
  rate would put there (cut times accepted times the share);
- at each expectation that korvex-summary's threshold search chose
  (--expectations, "expectation <= E" of its output): the targets and
  decoys within it and their ratio, the rate the search really accepted.

The engine's score is kScore less the query's threshold, as
korvex-percolator's engineScores takes it: the homology threshold KHT where
the query has more than 100 candidates and KHT lies below the identity
threshold KIT (at least 13), KIT otherwise.

  decoy_null.py INPUT.pip FASTA BACKGROUND_REGEX SHARE [--cuts 0.01,0.05]
                [--expectations E1,E2]

Prints one markdown row without the set's cell (the caller adds it).
"""
import csv
import re
import statistics
import sys

from entrapment import background_arguments, peptide_residues, sample_sequences

LEAST_THRESHOLD = 13.0
LEAST_CANDIDATES_FOR_HOMOLOGY = 100.0


def engine_threshold(identity, homology, candidates):
    if 0.0 < homology < identity and candidates > LEAST_CANDIDATES_FOR_HOMOLOGY:
        return max(LEAST_THRESHOLD, homology)
    return identity


def rank_one_pairs(path, sample):
    """{spectrum: {"target" or "decoy": (score, candidates, background only)}}."""
    spectra = {}
    with open(path, newline="") as f:
        rows = csv.reader(f, delimiter="\t")
        column = {name: i for i, name in enumerate(next(rows))}
        for row in rows:
            spectrum, rank = row[0].split(";")
            if rank != "rank:1":
                continue
            value = lambda name: float(row[column[name]])
            score = value("kScore") - engine_threshold(value("KIT"), value("KHT"), value("qmatch"))
            side = "decoy" if row[column["label"]] == "-1" else "target"
            background = side == "target" and peptide_residues(row[column["peptide"]]) not in sample
            spectra.setdefault(spectrum, {})[side] = (score, value("qmatch"), background)
    return spectra


def q_values(matches):
    """q-value of each (score, is decoy) in matches, best first: decoys over targets at or above."""
    order = sorted(range(len(matches)), key=lambda i: -matches[i][0])
    ratios, decoys, targets = [], 0, 0
    for i in order:
        decoys += matches[i][1]
        targets += not matches[i][1]
        ratios.append(decoys / max(targets, 1))
    for k in range(len(ratios) - 2, -1, -1):
        ratios[k] = min(ratios[k], ratios[k + 1])
    q = [0.0] * len(matches)
    for k, i in enumerate(order):
        q[i] = ratios[k]
    return q


def main():
    parser = background_arguments("pip", "0.01,0.05")
    parser.add_argument("--expectations", default="")
    args = parser.parse_args()
    sample = sample_sequences(args.fasta, re.compile(args.background))
    spectra = rank_one_pairs(args.pip, sample)
    both = [s for s in spectra.values() if "target" in s and "decoy" in s]
    ratios = [s["decoy"][1] / s["target"][1] for s in both if s["target"][1] > 0]
    total = sum(s["decoy"][1] for s in both) / sum(s["target"][1] for s in both)
    false_pairs = [(s["target"][0], s["decoy"][0]) for s in both if s["target"][2]]
    wins = sum(t > d for t, d in false_pairs)
    high = [(t, d) for t, d in false_pairs if max(t, d) > 0]
    high_wins = sum(t > d for t, d in high)
    decoys_above = sum(1 for s in spectra.values() if "decoy" in s and s["decoy"][0] > 0)
    background_above = sum(1 for s in spectra.values()
                           if "target" in s and s["target"][2] and s["target"][0] > 0)
    matches, backgrounds = [], []
    for s in spectra.values():
        for side in ("target", "decoy"):
            if side in s:
                matches.append((s[side][0], side == "decoy"))
                backgrounds.append(s[side][2])
    q = q_values(matches)
    cells = []
    for cut in (float(c) for c in args.cuts.split(",")):
        accepted = sum(1 for (_, decoy), v in zip(matches, q) if not decoy and v <= cut)
        # The decoys that scored at least as well as the lowest accepted target.
        lowest = min((score for (score, decoy), v in zip(matches, q) if not decoy and v <= cut),
                     default=float("inf"))
        decoys = sum(1 for score, decoy in matches if decoy and score >= lowest)
        background = sum(1 for (_, decoy), v, b in zip(matches, q, backgrounds)
                         if not decoy and v <= cut and b)
        ratio = 100 * decoys / accepted if accepted else 0.0
        cells.append(f"{accepted}, {decoys} ({ratio:.1f} %), {background} "
                     f"({cut * accepted * args.share:.2f})")
    for expectation in (float(e) for e in args.expectations.split(",") if e):
        # The engine's expectation is 0.05 x 10^(-score / 10).
        within = [decoy for score, decoy in matches
                  if 0.05 * 10 ** (-score / 10) <= expectation * (1 + 1e-7)]
        targets = within.count(False)
        decoys = within.count(True)
        cells.append(f"{targets}, {decoys} ({100 * decoys / max(targets, 1):.2f} %)")
    print(f"{len(both)} | {statistics.median(ratios):.3f} / {total:.3f} | "
          f"{wins} of {len(false_pairs)} ({100 * wins / max(len(false_pairs), 1):.0f} %); "
          f"{high_wins} of {len(high)} | {decoys_above}, {background_above} "
          f"({decoys_above * args.share:.1f}) | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    sys.exit(main())
