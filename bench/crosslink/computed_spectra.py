#!/usr/bin/env python3
"""Computed spectra of crosslinked peptides, as MGF on stdout.

Each argument is one spectrum, KIND:PEPTIDES:SITES (sites 0-based residues,
-1 the peptide's N-terminus):
  pair:DTHKSEIAHR+ALKAWSVAR:-1+2   two peptides linked at one site each
  loop:QTALVELLKHKPK:8+10          one peptide, both linker ends on it
  mono:LSQKFPK:3                   one linker end, the other quenched by water
Every spectrum holds the singly charged b and y ions: an ion holding the
pair's site carries the partner and the linker; an ion holding one site of
a loop but not both is left out. Cysteines carry carbamidomethyl, as the
benchmark searches them. The linker is DSS unless --linker and --monolink
give other masses (Da).
"""
import argparse

RESIDUES = {
    'G': 57.02146, 'A': 71.03711, 'S': 87.03203, 'P': 97.05276, 'V': 99.06841,
    'T': 101.04768, 'C': 160.03065, 'L': 113.08406, 'I': 113.08406, 'N': 114.04293,
    'D': 115.02694, 'Q': 128.05858, 'K': 128.09496, 'E': 129.04259, 'M': 131.04049,
    'H': 137.05891, 'F': 147.06841, 'R': 156.10111, 'Y': 163.06333, 'W': 186.07931,
}
WATER = 18.010565
PROTON = 1.007276


def peptide_mass(peptide):
    return sum(RESIDUES[r] for r in peptide) + WATER


def linked_ions(peptide, sites, extra):
    """b and y ions (1+) around the sites: see the module's text."""
    n = len(peptide)

    def held(first, last):  # sites among residues first..last-1 (-1 the N-terminus)
        return sum(1 for s in sites if first <= s < last)

    ions = []
    for i in range(1, n):
        b = sum(RESIDUES[r] for r in peptide[:i]) + PROTON
        y = sum(RESIDUES[r] for r in peptide[i:]) + WATER + PROTON
        in_b, in_y = held(-1, i), held(i, n)
        if in_b in (0, len(sites)):
            ions.append(b + (extra if in_b else 0.0))
        if in_y in (0, len(sites)):
            ions.append(y + (extra if in_y else 0.0))
    return ions


def spectrum(text, linker, monolink):
    kind, peptides, sites = text.split(':')
    peptides = peptides.split('+')
    sites = [int(s) for s in sites.split('+')]
    if kind == 'pair':
        first, second = peptides
        mass = peptide_mass(first) + peptide_mass(second) + linker
        ions = linked_ions(first, [sites[0]], linker + peptide_mass(second))
        ions += linked_ions(second, [sites[1]], linker + peptide_mass(first))
        charge = 3
    elif kind == 'loop':
        mass = peptide_mass(peptides[0]) + linker
        ions = linked_ions(peptides[0], sites, linker)
        charge = 2 if mass < 2200 else 3
    elif kind == 'mono':
        mass = peptide_mass(peptides[0]) + monolink
        ions = linked_ions(peptides[0], sites, monolink)
        charge = 2
    else:
        raise SystemExit('unknown kind: ' + kind)
    lines = ['BEGIN IONS', 'TITLE=%s %s (%.4f Da)' % (kind, '+'.join(peptides), mass),
             'PEPMASS=%.5f' % ((mass + charge * PROTON) / charge), 'CHARGE=%d+' % charge]
    lines += ['%.4f 100' % ion for ion in sorted(ions)]
    lines.append('END IONS')
    return '\n'.join(lines) + '\n'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('spectra', nargs='+')
    parser.add_argument('--linker', type=float, default=138.06808)
    parser.add_argument('--monolink', type=float, default=156.078644)
    arguments = parser.parse_args()
    for text in arguments.spectra:
        print(spectrum(text, arguments.linker, arguments.monolink), end='')


if __name__ == '__main__':
    main()
