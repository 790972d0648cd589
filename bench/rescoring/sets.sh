# The data sets of the rescoring benchmarks (run_rescoring.sh,
# run_decoy_null.sh): how each is made and which of its proteins are
# background. Sourced, not run; expects $data (the shared data/ directory).

# The background's share of the target residues of FASTA: entries whose
# header a SELECT awk pattern picks.
background_share() {
  awk -v select="$2" '/^>/ { bg = index($0, "DECOY_") == 2 ? -1 : ($0 ~ select); next }
    bg >= 0 { n = length($0); all += n; if (bg) b += n }
    END { printf "%.4f\n", b / all }' "$1"
}

# A FASTA on stdin with each sequence's residues shuffled, entry n with the
# seed OFFSET + n, each header prefixed with SHUFFLED_.
shuffled_fasta() {
  python3 -c '
import random, sys
offset = int(sys.argv[1])
entries = sys.stdin.read().split(">")[1:]
for number, entry in enumerate(entries):
    header, _, sequence = entry.partition("\n")
    residues = list(sequence.replace("\n", ""))
    random.Random(offset + number).shuffle(residues)
    print(">SHUFFLED_" + header)
    print("".join(residues))
' "$1"
}

# The set's spectra and FASTA (targets, background and the FASTA's decoys,
# which korvex_search.sh drops) in RUN.
#
# bsa-large*: more background, the yeast ORFs (YAL001C) and the E. coli K12
# proteome with each sequence shuffled (SHUFFLED_VIMSS14146). The
# standard's E. coli proteins bring E. coli contaminants with them, so the
# real E. coli proteome would be no background.
# bsa-shuffled-semi-K: bsa-large-semi with its yeast ORFs shuffled too
# (seeds from 100000 K), a background with no kinship to any protein of the
# sample: whatever it accepts is false for certain, and a decoy search that
# is a like-for-like null predicts how many.
prepare_set() {
  local set="$1" run="$2"
  case "$set" in
    bsa*) gzip -dc "$data/bsa/BSA_all.mgf.gz" >"$run/spectra.mgf"
      gzip -dc "$data/bsa/18Protein_SoCe_target_decoy.fasta.gz" >"$run/fasta" ;;
    maldi-yeast) gzip -dc "$data/maldi-yeast/test_spectra.mgf.gz" >"$run/spectra.mgf"
      gzip -dc "$data/maldi-yeast/yeast_scd_target_decoy.fasta.gz" >"$run/fasta" ;;
    ecoli-small) gzip -dc "$data/ecoli-small/Ecoli_MS2_small.mgf.gz" >"$run/spectra.mgf"
      gzip -dc "$data/ecoli-small/ecoli_k12_target_decoy.fasta.gz" >"$run/fasta" ;;
  esac
  case "$set" in
    bsa-large*) gzip -dc "$data/maldi-yeast/yeast_scd.fasta.gz" >>"$run/fasta" ;;
    bsa-shuffled-semi-*)
      gzip -dc "$data/maldi-yeast/yeast_scd.fasta.gz" | shuffled_fasta "$((100000 * ${set##*-}))" >>"$run/fasta" ;;
  esac
  case "$set" in
    bsa-large* | bsa-shuffled-semi-*)
      gzip -dc "$data/ecoli-small/ecoli_k12.fasta.gz" | shuffled_fasta 0 >>"$run/fasta" ;;
  esac
}

# The awk pattern of the set's background headers (none outside bsa).
set_background() {
  case "$1" in
    # Yeast ORFs are named YAL001C, its mitochondrial ones Q0045.
    bsa-large*) echo 'OS=Sorangium|^>Y[A-Z][A-Z][0-9]|^>Q0[0-9]|^>SHUFFLED_' ;;
    bsa-shuffled*) echo 'OS=Sorangium|^>SHUFFLED_' ;;
    bsa*) echo 'OS=Sorangium' ;;
  esac
}

# The enzyme the set is searched with.
set_enzyme() {
  case "$1" in
    *-semi | *-semi-*) echo semiTrypsin ;;
    *) echo Trypsin ;;
  esac
}
