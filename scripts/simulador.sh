# Starting the stand-in server and waiting for its port: sourced by ./run and
# by the benchmark scripts in bench/, which set RAIZ (the repository root).

# iniciar_simulador <port file> <caller> [simulador options...]: starts
# build/bin/simulador with the options and sets PORTA once it has written its
# port. One at a time: parar_simulador stops it, and so does the script's end.
iniciar_simulador() {
    local porta_arq="$1" quem="$2"
    shift 2
    rm -f "$porta_arq"
    "$RAIZ/build/bin/simulador" --arquivo-porta "$porta_arq" "$@" >/dev/null &
    SIMULADOR_PID=$!
    trap parar_simulador EXIT
    for _ in $(seq 200); do
        [ -s "$porta_arq" ] && break
        kill -0 "$SIMULADOR_PID" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$porta_arq" ] || { echo "$quem: o simulador não abriu a porta" >&2; exit 1; }
    PORTA="$(cat "$porta_arq")"
}

parar_simulador() {
    [ -n "${SIMULADOR_PID:-}" ] || return 0
    kill "$SIMULADOR_PID" 2>/dev/null || true
    wait "$SIMULADOR_PID" 2>/dev/null || true
    SIMULADOR_PID=""
}
