#!/usr/bin/python3
"""Reference split of the same photos with Pillow (one thread): decode, left and
right pages (the right one repeating the 4 % spine strip), JPEG q95 4:2:0.

    divisao_pillow.py <pasta>
"""
import io
import pathlib
import sys
import time

from PIL import Image


def dividir(caminho):
    with Image.open(caminho) as foto:
        foto = foto.convert("RGB")
        w, h = foto.size
        meio, lombada = w // 2, 4 * w // 100
        total = 0
        for caixa in ((0, 0, meio, h), (meio - lombada, 0, w, h)):
            saida = io.BytesIO()
            foto.crop(caixa).save(saida, "JPEG", quality=95, subsampling="4:2:0")
            total += saida.tell()
        return total


def main():
    fotos = sorted(pathlib.Path(sys.argv[1]).glob("*.jpg"))
    inicio = time.perf_counter()
    total = sum(dividir(f) for f in fotos)
    s = time.perf_counter() - inicio
    print(f"pillow      {len(fotos)} fotos  1 trabalhador(es)  {s:.2f} s  {len(fotos) / s:.2f} fotos/s  "
          f"({total / 1048576:.1f} MiB de JPEG)")


if __name__ == "__main__":
    main()
