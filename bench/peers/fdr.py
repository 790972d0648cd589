#!/usr/bin/env python3
"""PSMs and distinct peptides at a false-discovery-rate cut, the same way for
every engine: each spectrum's best match only, a match is a decoy when every
protein it lies in carries the decoy prefix, matches sorted from the best
score, q-value = the least decoys/targets ratio at or after each position, and
the target matches with q <= the cut are counted.

  fdr.py comet   <comet .txt>     [--prefix DECOY_] [--cut 0.01]
  fdr.py tandem  <X!Tandem .xml>  [--prefix DECOY_] [--cut 0.01]
  fdr.py table   <tab-separated: spectrum, expect, peptide, proteins(;)>
  fdr.py percolator <korvex-percolator target results> --decoys <its decoy results>

Prints "PSMS PEPTIDES SPECTRA_WITH_A_MATCH". With --entrapment FILE (one
accession a line: proteins that cannot be in the sample) a fourth number
follows: how many of the PSMS lie in entrapment proteins only.
"""
import argparse
import csv
import sys
import xml.etree.ElementTree as ET


def comet_matches(path):
    """(spectrum, expect, peptide, [proteins]) from Comet's tab-separated file."""
    with open(path, newline="") as f:
        lines = f.read().splitlines()
    # The first line names the program; the second the columns.
    start = 1 if lines and lines[0].startswith("CometVersion") else 0
    reader = csv.DictReader(lines[start:], delimiter="\t")
    for row in reader:
        try:
            expect = float(row["e-value"])
        except (KeyError, ValueError):
            continue
        peptide = row.get("plain_peptide") or row.get("peptide", "")
        proteins = [p for p in row.get("protein", "").split(",") if p]
        yield row["scan"], expect, peptide.replace("I", "L"), proteins


def tandem_matches(path):
    """(spectrum, expect, peptide, [proteins]) from X!Tandem's XML output."""
    for _, group in ET.iterparse(path, events=("end",)):
        if group.tag != "group" or group.get("type") != "model":
            continue
        expect = float(group.get("expect"))
        proteins, peptide = [], None
        for protein in group.iter("protein"):
            domain = protein.find("peptide/domain")
            if domain is None:
                continue
            # Only the proteins holding the group's best domain share its score.
            if float(domain.get("expect")) > expect * 1.000001:
                continue
            proteins.append(protein.get("label", "").split()[0])
            peptide = peptide or domain.get("seq")
        if peptide:
            yield group.get("id"), expect, peptide.replace("I", "L"), proteins
        group.clear()


def table_matches(path):
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 4:
                yield fields[0], float(fields[1]), fields[2].replace("I", "L"), fields[3].split(";")


def percolator_matches(path, decoys_path, prefix):
    """(spectrum, -score, peptide, [proteins]) from korvex-percolator's target
    and decoy results: PSMId "query:Q;rank:R", score, q-value, error
    probability, X.PEPTIDE.X, proteins. A decoy's proteins get the decoy
    prefix; the rescoring's own q-values are not used."""
    for file, decoy in ((path, False), (decoys_path, True)):
        if file is None:
            continue
        with open(file) as f:
            next(f, None)
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 5:
                    continue
                spectrum = fields[0].split(";")[0]
                residues = "".join(c for c in fields[4][2:-2] if c.isalpha())
                proteins = [p for p in fields[5:] if p] or ["?"]
                if decoy:
                    proteins = [p if p.startswith(prefix) else prefix + p for p in proteins]
                yield spectrum, -float(fields[1]), residues.replace("I", "L"), proteins


def at_cut(matches, prefix, cut, entrapment=frozenset()):
    best = {}
    for spectrum, expect, peptide, proteins in matches:
        if spectrum not in best or expect < best[spectrum][0]:
            best[spectrum] = (expect, peptide, proteins)
    ranked = sorted(best.values(), key=lambda m: m[0])
    decoy_flags = [bool(m[2]) and all(p.startswith(prefix) for p in m[2]) for m in ranked]
    ratios, targets, decoys = [], 0, 0
    for is_decoy in decoy_flags:
        decoys += is_decoy
        targets += not is_decoy
        ratios.append(decoys / max(targets, 1))
    # q-value: the least ratio from this position to the end of the list.
    q, running = [0.0] * len(ratios), float("inf")
    for i in range(len(ratios) - 1, -1, -1):
        running = min(running, ratios[i])
        q[i] = running
    accepted = [m for m, d, qv in zip(ranked, decoy_flags, q) if qv <= cut and not d]
    entrapped = sum(1 for m in accepted if m[2] and all(p in entrapment for p in m[2]))
    return len(accepted), len({m[1] for m in accepted}), len(ranked), entrapped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("engine", choices=["comet", "tandem", "table", "percolator"])
    parser.add_argument("path")
    parser.add_argument("--prefix", default="DECOY_")
    parser.add_argument("--cut", type=float, default=0.01)
    parser.add_argument("--decoys", help="korvex-percolator's decoy results (percolator only)")
    parser.add_argument("--entrapment", help="file of entrapment accessions, one a line")
    args = parser.parse_args()
    if args.engine == "percolator":
        matches = percolator_matches(args.path, args.decoys, args.prefix)
    else:
        reader = {"comet": comet_matches, "tandem": tandem_matches, "table": table_matches}
        matches = reader[args.engine](args.path)
    entrapment = frozenset()
    if args.entrapment:
        with open(args.entrapment) as f:
            entrapment = frozenset(line.strip() for line in f if line.strip())
    psms, peptides, spectra, entrapped = at_cut(matches, args.prefix, args.cut, entrapment)
    print(psms, peptides, spectra, *([entrapped] if args.entrapment else []))


if __name__ == "__main__":
    sys.exit(main())
