#!/usr/bin/env python3
"""A generated feature file of ROWS lines for korvex-percolator's scaling
benchmark: per spectrum a target and a decoy at rank 1 and a second target
rank for every third spectrum, the engine's fifteen default features, 30 %
of the spectra correct (their targets shifted on kScore, lgDScore and
fracIonsMatched-like columns). Deterministic for a given ROWS.

  make_feature_file.py ROWS OUTPUT
"""
import random
import sys

FEATURES = ["kScore", "lgDScore", "mrCalc", "charge", "dM", "dMppm", "absDM", "absDMppm",
            "isoDM", "isoDMppm", "mc", "varmods", "totInt", "intMatchedTot", "relIntMatchedTot"]
SHIFTED = {0: 15.0, 1: 1.5, 14: 0.2}


def line(spectrum, rank, decoy, correct, rnd):
    values = [rnd.gauss(0.0, 1.0) * (5.0 if f == 0 else 1.0) for f in range(len(FEATURES))]
    if correct and not decoy:
        for f, shift in SHIFTED.items():
            values[f] += shift
    peptide = "X.%s.X" % "".join(rnd.choice("ACDEFGHIKLMNPQRSTVWY") for _ in range(9))
    protein = ("DECOY_P%d" if decoy else "P%d") % rnd.randrange(20000)
    fields = ["query:%d;rank:%d" % (spectrum, rank), "-1" if decoy else "1", str(spectrum)]
    fields += ["%g" % v for v in values] + [peptide, protein]
    return "\t".join(fields) + "\n"


def main():
    rows, output = int(sys.argv[1]), sys.argv[2]
    rnd = random.Random(rows)
    with open(output, "w") as out:
        out.write("\t".join(["id", "label", "scannr"] + FEATURES + ["peptide", "proteins"]) + "\n")
        written, spectrum = 0, 0
        while written < rows:
            spectrum += 1
            correct = rnd.random() < 0.3
            kinds = [(1, False), (1, True)] + ([(2, False)] if spectrum % 3 == 0 else [])
            for rank, decoy in kinds:
                if written == rows:
                    break
                out.write(line(spectrum, rank, decoy, correct and rank == 1, rnd))
                written += 1


if __name__ == "__main__":
    sys.exit(main())
