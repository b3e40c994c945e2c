#!/usr/bin/env python3
"""Writes the stand-in engine's base classes from the SDK's own WebView2.h.

For each interface named on the command line (the newest version of a family, such as
ICoreWebView2_27), it writes NotImplemented<Interface>: a class that implements every method of
that interface and of all the versions it extends. A method answers E_NOTIMPL through the hook
not_implemented("Interface::Method"), so the journal shows what a module asked for that the
stand-in does not do; every add_<Event>/remove_<Event> pair goes to the virtual hooks
add_handler/remove_handler, so one event table serves them all. It also writes
in_interface_chain<Interface>(iid), true for IUnknown and every version in the chain, and
EngineThreadOnly<Object, Interface>: the stand-in object `Object` with every method of the
interface (IUnknown's aside, which any thread may call) first checked through the hook
refuse_off_engine_thread("Interface::Method"), as the engine takes calls only on its own thread.

Nothing of the engine is declared here: the interfaces come from the header as they are.

usage: generate_not_implemented.py WebView2.h OUTPUT INTERFACE...
"""
import re
import sys


def interfaces(header_text):
    """name -> (base, [(method, [parameter, ...])]) for the header's C++ interface definitions."""
    found = {}
    pattern = re.compile(r"\n    (\w+) : public (\w+)\n    \{\n    public:\n(.*?)\n    \};", re.S)
    for name, base, body in pattern.findall(header_text):
        methods = []
        for declaration in re.finditer(r"virtual (.*?)\((.*?)\) = 0;", body, re.S):
            result = re.sub(r"/\*.*?\*/", " ", declaration.group(1)).split()
            if result[0] != "HRESULT" or result[1] != "STDMETHODCALLTYPE":
                sys.exit(f"{name}: a method that does not return HRESULT: {declaration.group(0)}")
            parameters = re.sub(r"/\*.*?\*/", " ", declaration.group(2))
            parameters = [" ".join(p.split()) for p in parameters.split(",")]
            if parameters == ["void"]:
                parameters = []
            methods.append((result[2], parameters))
        found[name] = (base, methods)
    return found


def split_parameter(parameter):
    """'ICoreWebView2Settings **settings' -> ('ICoreWebView2Settings **', 'settings')."""
    match = re.fullmatch(r"(.*?)(\w+)", parameter)
    if match is None or not match.group(1).strip():
        sys.exit(f"cannot read the parameter {parameter!r}")
    return match.group(1).rstrip(), match.group(2)


def chain_methods(known, versions):
    """(version, method, [(type, name), ...]) for each method of the chain once, in the order the
    versions declare them (a later version that declares a method again adds nothing)."""
    seen = set()
    for version in versions:
        for method, parameters in known[version][1]:
            key = (method, tuple(parameters))
            if key in seen:
                continue
            seen.add(key)
            yield version, method, [split_parameter(p) for p in parameters]


def chain(known, top):
    names = []
    name = top
    while name != "IUnknown":
        if name not in known:
            sys.exit(f"{name} is not an interface of the header")
        names.append(name)
        name = known[name][0]
    return list(reversed(names))


def write_class(out, known, top):
    versions = chain(known, top)
    out.append(f"template <>\nclass NotImplemented<{top}> : public {top} {{")
    out.append("protected:")
    out.append("    // Every event of the interface comes here; the stand-in's objects keep one table.")
    out.append("    virtual HRESULT add_handler(const char* event, IUnknown* handler, EventRegistrationToken* token) {")
    out.append("        (void)handler;")
    out.append("        (void)token;")
    out.append("        return not_implemented(event);")
    out.append("    }")
    out.append("    virtual HRESULT remove_handler(const char* event, EventRegistrationToken token) {")
    out.append("        (void)token;")
    out.append("        return not_implemented(event);")
    out.append("    }")
    out.append("")
    out.append("public:")
    out.append("    virtual ~NotImplemented() = default;")
    for version, method, split in chain_methods(known, versions):
        event = re.fullmatch(r"(add|remove)_(\w+)", method)
        if event and event.group(1) == "add" and len(split) == 2:
            named = ", ".join(f"{t} {n}" for t, n in split)
            body = f'return add_handler("{event.group(2)}", {split[0][1]}, {split[1][1]});'
        elif event and event.group(1) == "remove" and len(split) == 1:
            named = ", ".join(f"{t} {n}" for t, n in split)
            body = f'return remove_handler("{event.group(2)}", {split[0][1]});'
        else:
            named = ", ".join(t for t, _ in split)
            body = f'return not_implemented("{version}::{method}");'
        out.append(f"    HRESULT STDMETHODCALLTYPE {method}({named}) override {{ {body} }}")
    out.append("};")
    out.append("")
    out.append("template <typename Object>")
    out.append(f"class EngineThreadOnly<Object, {top}> final : public Object {{")
    out.append("public:")
    out.append("    using Object::Object;")
    for version, method, split in chain_methods(known, versions):
        named = ", ".join(f"{t} {n}" for t, n in split)
        passed = ", ".join(n for _, n in split)
        out.append(f"    HRESULT STDMETHODCALLTYPE {method}({named}) override {{")
        out.append(f'        if (HRESULT refused = refuse_off_engine_thread("{version}::{method}"); FAILED(refused))')
        out.append("            return refused;")
        out.append(f"        return Object::{method}({passed});")
        out.append("    }")
    out.append("};")
    out.append("")
    iids = " ||\n           ".join(f"iid == IID_{v}" for v in versions)
    out.append("template <>\ninline bool in_interface_chain<" + top + ">(REFIID iid) {")
    out.append(f"    return iid == IID_IUnknown ||\n           {iids};")
    out.append("}")
    out.append("")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8", errors="replace") as header:
        known = interfaces(header.read())
    out = [
        "// Generated by tests/webview2_standin/generate_not_implemented.py from the SDK's WebView2.h.",
        "#pragma once",
        "// COM interfaces have no virtual destructor by design; their objects delete themselves.",
        "#pragma GCC system_header",
        "",
        "#include \"webview2_standin/standin_hooks.hpp\"",
        "",
        "#include <windows.h>",
        "",
        "#include <WebView2.h>",
        "",
        "namespace vantrel::standin {",
        "",
        "template <typename Interface>",
        "class NotImplemented;",
        "",
        "template <typename Interface>",
        "bool in_interface_chain(REFIID iid);",
        "",
        "template <typename Object, typename Interface>",
        "class EngineThreadOnly;",
        "",
    ]
    for top in sys.argv[3:]:
        write_class(out, known, top)
    out.append("}  // namespace vantrel::standin")
    with open(sys.argv[2], "w", encoding="utf-8") as output:
        output.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
