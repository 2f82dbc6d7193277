#!/usr/bin/python3
"""Reference reader of a stage-2 CSV with Python's csv module (one thread): the
record numbers of the Termo column (of the file name for an error row) and the
count of numbers missing between them.

    auditoria_python.py <csv> [coluna]
"""
import csv
import re
import sys

DIGITOS = re.compile(r"[0-9]+")


def main():
    coluna = sys.argv[2] if len(sys.argv) > 2 else "Termo"
    numeros = set()
    with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
        linhas = csv.reader(f, delimiter=";")
        k = next(linhas).index(coluna)
        for linha in linhas:
            erro = linha[0].strip() and not any(c.strip() for c in linha[1:])
            m = DIGITOS.search(linha[0] if erro else linha[k] if k < len(linha) else "")
            if m and int(m[0]):
                numeros.add(int(m[0]))
    ns = sorted(numeros)
    print(f"python: {len(ns)} termos, {sum(b - a - 1 for a, b in zip(ns, ns[1:]))} ausentes")


if __name__ == "__main__":
    main()
