# Shared by scripts/run-fuzz and scripts/fuzz-campaign (sourced, not run).
# Run from the repository's top folder.

fuzz_build_dir=build/fuzz/fuzz
fuzz_corpus_dir=fuzz/corpus
# One input taking longer than this is a hang: the line code waits on a virtual clock.
fuzz_input_timeout=25

# The fuzz targets that are built, one path a line: all of them, or those
# named. A named target that is not built is an error.
fuzz_targets() {
  local target name
  if [ $# -eq 0 ]; then
    for target in "$fuzz_build_dir"/fuzz_*; do
      [ -x "$target" ] && echo "$target"
    done
    return 0
  fi
  for name in "$@"; do
    target="$fuzz_build_dir/$name"
    if [ ! -x "$target" ]; then
      echo "fuzz target not built: $name" >&2
      return 1
    fi
    echo "$target"
  done
}

# The dictionary a target uses, or nothing.
fuzz_dictionary() {
  case "$1" in
    fuzz_chunk_find_in_file | fuzz_chain_walk | fuzz_file_check | fuzz_chunk_list_parse)
      echo fuzz/dict/firmware.dict ;;
    fuzz_pkt_receive | fuzz_packet_dump) echo fuzz/dict/packets.dict ;;
    fuzz_raw_dump) echo fuzz/dict/raw_dump.dict ;;
    fuzz_raw_version) echo fuzz/dict/raw_version.dict ;;
    fuzz_settings_file) echo fuzz/dict/settings.dict ;;
    fuzz_line_options) echo fuzz/dict/line_options.dict ;;
  esac
}

# The largest input a target is given; the time per input grows with its
# size. Each still covers every structure its target reads: a settings file
# with every key, a JSON member with the longest key and text (513 bytes) in
# nested scopes, a line flag far longer than any port name, and a firmware
# chain or line exchange of many chunks or packets.
fuzz_max_len() {
  case "$1" in
    fuzz_settings_file) echo 1024 ;;
    fuzz_json_writer) echo 1024 ;;
    fuzz_line_options) echo 256 ;;
    *) echo 4096 ;;
  esac
}

# Runs one target for SECONDS (and at most RUNS inputs when RUNS is not 0) in
# WORK/NAME, starting from a copy of its corpus, so the repository is never
# written. The log goes to WORK/NAME.log, crash inputs to WORK/NAME/artifacts.
# Returns libFuzzer's status: non-zero when it found a crash.
fuzz_run_target() {
  local target="$1" seconds="$2" runs="$3" work="$4"
  local name corpus dictionary
  name="$(basename "$target")"
  corpus="$work/$name/corpus"
  mkdir -p "$corpus" "$work/$name/artifacts"
  if [ -d "$fuzz_corpus_dir/$name" ]; then
    cp -R "$fuzz_corpus_dir/$name/." "$corpus/"
  fi
  local args=(-max_total_time="$seconds" -timeout="$fuzz_input_timeout" -print_final_stats=1
    -max_len="$(fuzz_max_len "$name")" -artifact_prefix="$work/$name/artifacts/")
  [ "$runs" != 0 ] && args+=(-runs="$runs")
  dictionary="$(fuzz_dictionary "$name")"
  [ -n "$dictionary" ] && args+=(-dict="$dictionary")
  "$target" "${args[@]}" "$corpus" > "$work/$name.log" 2>&1
}

# One line of figures from a target's log: executions, exec/s, cov, ft.
fuzz_figures() {
  local log="$1"
  local runs rate cov ft
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
  ft="$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
  echo "${runs:-?} ${rate:-?} ${cov:-?} ${ft:-?}"
}
