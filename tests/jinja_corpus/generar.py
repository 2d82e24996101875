#!/usr/bin/env python3
"""Renders the corpus with Python's Jinja2 and writes the expected outputs.

    python3 tests/jinja_corpus/generar.py

Each contextos/<caso>.json is a case: the template plantillas/<caso>.html (or
.txt) rendered with that context. The output goes to esperado/<template>; a
case that Jinja2 refuses writes esperado/<template>.error with the exception's
class instead. The outputs are committed: the C++ test compares the engine
against them and needs no Python.

Settings are Jinja2's defaults except autoescape, which is on for names ending
in ".html", as in the engine. In a context, {"$seguro": "text"} stands for text
marked safe by the program (Markup here).
"""
import json
import pathlib
import sys

import jinja2
from markupsafe import Markup

RAIZ = pathlib.Path(__file__).resolve().parent


def seguros(valor):
    if isinstance(valor, dict):
        if list(valor) == ["$seguro"]:
            return Markup(valor["$seguro"])
        return {k: seguros(v) for k, v in valor.items()}
    if isinstance(valor, list):
        return [seguros(v) for v in valor]
    return valor


def main():
    entorno = jinja2.Environment(
        loader=jinja2.FileSystemLoader(str(RAIZ / "plantillas")),
        autoescape=lambda nombre: nombre is not None and nombre.endswith(".html"),
    )
    salida = RAIZ / "esperado"
    for viejo in salida.iterdir():
        viejo.unlink()
    casos = sorted((RAIZ / "contextos").glob("*.json"))
    for archivo in casos:
        caso = archivo.stem
        nombres = [p.name for p in (RAIZ / "plantillas").glob(caso + ".*")]
        if len(nombres) != 1:
            sys.exit("el caso %s necesita una plantilla, hay %d" % (caso, len(nombres)))
        contexto = seguros(json.loads(archivo.read_text(encoding="utf-8")))
        try:
            texto = entorno.get_template(nombres[0]).render(contexto)
        except Exception as e:  # the expected result of an error case
            (salida / (nombres[0] + ".error")).write_text(type(e).__name__ + "\n", encoding="utf-8")
            continue
        (salida / nombres[0]).write_bytes(texto.encode("utf-8"))
    print("%d casos, Jinja2 %s" % (len(casos), jinja2.__version__))


if __name__ == "__main__":
    main()
