"""Random programs for differential testing of the compiler: expressions
with every operator over locals, upvalues, globals and fields, and/or/not
in values and conditions, multiple assignment, loops with break and
closures, small functions with tight frames, calls with open results, varargs, constructors and methods.
program(seed) gives one program's text; each prints what it computes."""
import random

def _statements(seed):
    R = random.Random(seed)
    out = []
    NUMV = ["a", "b", "G1", "u1", "t.x", "t[1]", "t[k]"]
    STRV = ["s", "G2", "t.s"]
    def num(d):
        if d <= 0 or R.random() < 0.3:
            return R.choice([str(R.randint(-5, 300)), R.choice(NUMV), "(" + R.choice(NUMV) + ")", "#s", "#t"])
        c = R.randint(0, 7)
        if c == 0: return "- " + num(d - 1)
        if c == 1: return "(%s %s %s)" % (num(d-1), R.choice("+-*"), num(d-1))
        if c == 2: return "%s %s %s" % (num(d-1), R.choice(["+", "-", "*", "/", "%", "^"]), R.choice(["1", "2", "3", "7", num(d-1)]))
        if c == 3: return "(%s and %s or %s)" % (cond(d-1), num(d-1), num(d-1))
        if c == 4: return "mf(%s)" % num(d-1)
        if c == 5: return "(%s or %s)" % (R.choice(["n", "F", num(d-1)]), num(d-1))
        if c == 6: return "#(%s)" % strx(d-1)
        return "%s %s %s" % (num(d-1), R.choice(["+", "-"]), num(d-1))
    def strx(d):
        if d <= 0 or R.random() < 0.3:
            return R.choice(['"q"', "s", "G2", "t.s", '"' + "z" * R.randint(0, 3) + '"'])
        c = R.randint(0, 3)
        if c == 0: return "%s .. %s" % (strx(d-1), R.choice([strx(d-1), num(d-1)]))
        if c == 1: return "(%s .. %s .. %s)" % (strx(d-1), num(d-1), strx(d-1))
        if c == 2: return "(%s and %s or %s)" % (cond(d-1), strx(d-1), strx(d-1))
        return "tostring(%s)" % anyx(d-1)
    def cond(d):
        if d <= 0 or R.random() < 0.25:
            return R.choice(["T", "F", "n", "a", "true", "false", "nil", "t.none", "u1"])
        c = R.randint(0, 6)
        if c == 0: return "%s %s %s" % (num(d-1), R.choice(["<", "<=", ">", ">=", "==", "~="]), num(d-1))
        if c == 1: return "not %s" % cond(d-1)
        if c == 2: return "(%s and %s)" % (cond(d-1), cond(d-1))
        if c == 3: return "(%s or %s)" % (cond(d-1), cond(d-1))
        if c == 4: return "%s == %s" % (anyx(d-1), anyx(d-1))
        if c == 5: return "%s %s %s" % (strx(d-1), R.choice(["<", "==", "~="]), strx(d-1))
        return "not (%s %s %s)" % (num(d-1), R.choice(["<", "=="]), num(d-1))
    def anyx(d):
        return R.choice([num, strx, cond])(d)
    def lhs():
        return R.choice(["a", "b", "G1", "u1", "t.x", "t[1]", "t[k]", "t[a % 3 + 1]"])
    def stmt(d, inloop):
        c = R.randint(0, 13)
        if c <= 2: return "p(%s)" % ", ".join(anyx(3) for _ in range(R.randint(1, 3)))
        if c == 3:
            n = R.randint(1, 3)
            return "%s = %s" % (", ".join(lhs() for _ in range(n)), ", ".join(num(2) for _ in range(R.randint(1, 3))))
        if c == 4: return "s = %s" % strx(2)
        if c == 5 and d > 0:
            out = "if %s then %s" % (cond(3), block(d-1, inloop))
            for _ in range(R.randint(0, 2)): out += " elseif %s then %s" % (cond(2), block(d-1, inloop))
            if R.random() < 0.5: out += " else " + block(d-1, inloop)
            return out + " end"
        if c == 6 and d > 0: return "for i = %d, %d do %s end" % (R.randint(-1, 2), R.randint(0, 4), block(d-1, True))
        if c == 7 and d > 0: return "do local w = 0 while %s and w < 3 do w = w + 1 %s end end" % (cond(2), block(d-1, True))
        if c == 8 and d > 0: return "do local w = 0 repeat local z = w w = w + 1 %s until %s or w > 3 end" % (block(d-1, True), R.choice(["z > 1", cond(2)]))
        if c == 9 and inloop: return "if %s then break end" % cond(2)
        if c == 10: return "local l%d = %s p(l%d)" % (d, anyx(2), d)
        if c == 11 and d > 0: return "for _, v in ipairs({%s}) do p(v) %s end" % (", ".join(num(1) for _ in range(3)), block(d-1, True))
        # a small function of its own, so its frame is as tight as its body
        # allows (the outer locals it uses come in as parameters and upvalues)
        if c == 12 and d > 0: return "do local function h(a, b, s, t) %s end h(a, b, s, t) end" % block(d-1, False)
        if c == 13 and d > 0:
            body = R.choice(["", "break", "G3 = v", "if v then G3 = _ end", "local c = v", "local f = function() return v end"])
            return "do local function h(t) for _, v in %s do %s end end h(t) end" % (R.choice(["ipairs(t)", "pairs(t)", "next, t"]), body)
        return "p(%s)" % num(3)
    def block(d, inloop):
        return " ".join(stmt(d, inloop) for _ in range(R.randint(1, 3)))
    out.append("""local function p(...) local t = {...} for i = 1, select('#', ...) do t[i] = tostring(t[i]) end io.write(table.concat(t, ' '), '\\n') end
    local a, b, s, n, T, F = 3, -7, "str", nil, true, false
    local k = 2
    local t = {x = 5, 10, 20, s = "ts"}
    G1, G2 = 11, "g2"
    local function mf(x) return x, 99 end
    local f1 = mf
    local u1 = 4
    local function up() u1 = u1 + 1 return u1 + a end""")
    for _ in range(12):
        out.append(stmt(3, False))
    out.append("p(up(), a, b, s, G1, G2, t.x, t[1], t[2], t.s)")

    return '\n'.join(out) + '\n'


def _calls(seed):
    R = random.Random(seed)
    out = []
    def atom():
        return R.choice(["x", "y", "o.v", "o[1]", "#o", "g", "3", "-2", "10", "(x)", "z", "q[2]"])
    def e(d):
        if d <= 0: return atom()
        c = R.randint(0, 13)
        if c == 0: return "%s + %s" % (e(d-1), e(d-1))
        if c == 1: return "f2(%s, %s)" % (e(d-1), e(d-1))
        if c == 2: return "(f2(%s))" % e(d-1)
        if c == 3: return "o:m(%s)" % e(d-1)
        if c == 4: return "sel(%s, va(%s, %s))" % (R.randint(1, 3), e(d-1), e(d-1))
        if c == 5: return "#{%s}" % ", ".join([e(d-1) for _ in range(R.randint(0, 3))] + R.choice([[], ["va(1, 2, 3)"], ["f2(1)"]]))
        if c == 6: return "(function(a, b) return (a or 0) * 2 + (b or 1) end)(%s)" % e(d-1)
        if c == 7: return "(%s and %s or %s)" % (e(d-1), e(d-1), e(d-1))
        if c == 8: return "mk(%s)()" % e(d-1)
        if c == 9: return "({%s, k = %s})[%d]" % (e(d-1), e(d-1), R.randint(1, 2))
        if c == 10: return "#(%s .. \"\")" % e(d-1)
        if c == 11: return "(%s) * %s" % (e(d-1), e(d-1))
        if c == 12: return "cnt(va(%s))" % ", ".join(e(d-1) for _ in range(R.randint(0, 3)))
        return "(%s < %s and 1 or 0)" % (e(d-1), e(d-1))
    def st(d):
        c = R.randint(0, 9)
        if c <= 2: return "p(%s)" % ", ".join(e(3) for _ in range(R.randint(1, 3)))
        if c == 3: return "x, y = %s" % ", ".join(e(2) for _ in range(R.randint(1, 3)))
        if c == 4: return "o.v, o[1], x = %s" % ", ".join(e(2) for _ in range(R.randint(1, 4)))
        if c == 5: return "p(sel('#', va(%s)))" % ", ".join(R.choice(["nil", e(1)]) for _ in range(R.randint(0, 4)))
        if c == 6 and d > 0: return "for i = 1, 3 do local c = i * 2 fs[#fs + 1] = function() return c + i end %s end" % st(d-1)
        if c == 7: return "p(pcall(function() return %s end))" % e(3)
        if c == 8 and d > 0: return "do local r = {%s} p(#r, r[1], r[#r]) end" % ", ".join(e(2) for _ in range(R.randint(0, 4)))
        if c == 9: return "q = {va(%s)} p(#q)" % ", ".join(e(1) for _ in range(R.randint(0, 3)))
        return "p(%s)" % e(2)
    out.append("""local function p(...) local t = {...} for i = 1, select('#', ...) do t[i] = tostring(t[i]) end io.write(table.concat(t, ' '), '\\n') end
    local x, y, z = 5, 7, 8
    g = 4
    local q = {1, 2, 3}
    local o = {v = 2, 9}
    function o:m(a) self.v = self.v + (a or 1) return self.v end
    local function f2(a, b) return (a or 1) + (b or 2), 100 end
    local function va(...) return ... end
    local sel = select
    local function cnt(...) return select('#', ...) end
    local function mk(v) return function() return v end end
    local fs = {}""")
    for _ in range(15):
        out.append(st(2))
    out.append("for i = 1, #fs do p(fs[i]()) end")

    return '\n'.join(out) + '\n'


def program(seed):
    return (_statements if seed % 2 == 0 else _calls)(seed)
