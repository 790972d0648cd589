#!/usr/bin/env python3
"""Writes the scaling benchmark's target+decoy FASTA: the proteins of the
given FASTA files (gzip or plain) as they are, then COPIES - 1 copies of them
with each protein's residues shuffled (accessions prefixed "SHUFn_"), then a
decoy of every target, its sequence reversed and its accession prefixed
"DECOY_" as in the shared sets. The shuffles come from one seeded generator,
so the same arguments give the same file.

  make_database.py OUTPUT.fasta --copies N --seed S [--reference FASTA] INPUT...

Prints "entries residues"; with --reference, also the output's size as a
multiple of the reference's ("x entries x residues")."""
import argparse
import gzip
import random
import sys

LINE = 60


def proteins(path):
    """(header without ">", sequence) of every entry of a FASTA file."""
    opener = gzip.open if path.endswith(".gz") else open
    header, parts = None, []
    with opener(path, "rt") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(">"):
                if header is not None:
                    yield header, "".join(parts)
                header, parts = line[1:], []
            elif header is not None:
                parts.append(line.strip())
    if header is not None:
        yield header, "".join(parts)


def size(path):
    """(entries, residues) of a FASTA file."""
    entries = residues = 0
    for _, sequence in proteins(path):
        entries += 1
        residues += len(sequence)
    return entries, residues


def write_entry(out, header, sequence):
    out.write(f">{header}\n")
    for start in range(0, len(sequence), LINE):
        out.write(sequence[start:start + LINE] + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("inputs", nargs="+")
    parser.add_argument("--copies", type=int, required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--reference")
    args = parser.parse_args()
    if args.copies < 1:
        sys.exit("make_database.py: --copies must be at least 1")

    originals = [entry for path in args.inputs for entry in proteins(path)]
    generator = random.Random(args.seed)
    targets = list(originals)
    for copy in range(2, args.copies + 1):
        for header, sequence in originals:
            residues = list(sequence)
            generator.shuffle(residues)
            targets.append((f"SHUF{copy}_{header}", "".join(residues)))

    residues = 0
    with open(args.output, "w") as out:
        for header, sequence in targets:
            write_entry(out, header, sequence)
            residues += len(sequence)
        for header, sequence in targets:
            write_entry(out, "DECOY_" + header, sequence[::-1])
    entries, residues = 2 * len(targets), 2 * residues
    line = f"{entries} {residues}"
    if args.reference:
        reference_entries, reference_residues = size(args.reference)
        line += f" {entries / reference_entries:.1f}x {residues / reference_residues:.1f}x"
    print(line)


if __name__ == "__main__":
    main()
