#!/bin/sh
# Stand-in for the whisper.cpp command line: its argument handling (an unknown flag prints an
# error and the usage and ends with 0; an unreadable input is skipped and still ends with 0) and
# its outputs "<prefix>.txt" and "<prefix>.json". Files beside it steer it: "said.txt" is the
# transcript (one segment a line), "unreadable" makes every input unreadable, "rejects" lists
# flags this build does not know; every call appends its arguments to "calls.log".
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/calls.log"

usage() {
    cat >&2 <<USAGE

usage: $0 [options] file0 file1 ...

options:
  -h,        --help              [default] show this help message and exit
  -t N,      --threads N         [4      ] number of threads to use during computation
  -otxt,     --output-txt        [false  ] output result in a text file
  -oj,       --output-json       [false  ] output result in a JSON file
  -of FNAME, --output-file FNAME [       ] output file path (without file extension)
  -m FNAME,  --model FNAME       [models/ggml-base.en.bin] model path
  -f FNAME,  --file FNAME        [       ] input audio file path
USAGE
}

model=models/ggml-base.en.bin
inputs=""
prefixes=""
txt=false
json=false
while [ $# -gt 0 ]; do
    if [ -f "$here/rejects" ] && grep -qx -- "$1" "$here/rejects"; then
        echo "error: unknown argument: $1" >&2; usage; exit 0
    fi
    case "$1" in
        -h|--help) usage; exit 0 ;;
        -t|--threads) shift ;;
        -otxt|--output-txt) txt=true ;;
        -oj|--output-json) json=true ;;
        -of|--output-file) shift; prefixes="$prefixes
$1" ;;
        -m|--model) shift; model=$1 ;;
        -f|--file) shift; inputs="$inputs
$1" ;;
        -*) echo "error: unknown argument: $1" >&2; usage; exit 0 ;;
        *) inputs="$inputs
$1" ;;
    esac
    shift
done

if [ -z "$inputs" ]; then
    echo "error: no input files specified" >&2
    usage
    exit 2
fi
if [ ! -f "$model" ]; then
    echo "whisper_init_from_file_with_params_no_state: loading model from '$model'" >&2
    echo "error: failed to initialize whisper context" >&2
    exit 3
fi

said="spoken words"
[ -f "$here/said.txt" ] && said=$(cat "$here/said.txt")
index=0
echo "$inputs" | while IFS= read -r input; do
    [ -z "$input" ] && continue
    index=$((index + 1))
    if [ -f "$here/unreadable" ] || [ ! -f "$input" ]; then
        echo "error: failed to read audio file '$input'" >&2
        continue
    fi
    prefix=$(echo "$prefixes" | sed -n "$((index + 1))p")
    [ -z "$prefix" ] && prefix=$input
    echo "main: processing '$input' (16000 samples, 1.0 sec), 4 threads" >&2
    $txt && printf '%s\n' "$said" > "$prefix.txt"
    if $json; then
        {
            printf '{\n  "result": {"language": "en"},\n  "transcription": ['
            line=0
            printf '%s\n' "$said" | while IFS= read -r text; do
                [ $line -gt 0 ] && printf ','
                escaped=$(printf '%s' "$text" | sed 's/\\/\\\\/g; s/"/\\"/g')
                printf '\n    {"timestamps": {}, "offsets": {"from": %d, "to": %d}, "text": " %s"}' \
                    $((line * 1500)) $((line * 1500 + 1500)) "$escaped"
                line=$((line + 1))
            done
            printf '\n  ]\n}\n'
        } > "$prefix.json"
    fi
done
exit 0
