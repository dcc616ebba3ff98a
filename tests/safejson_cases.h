#pragma once

#include <QByteArray>
#include <QVector>

// Texts for the JSON parser's tests; kept apart from the test class because moc does not
// read raw string literals.
struct SafeJsonCase {
    const char *name;
    QByteArray text;
    QByteArray reference; // what Qt must give the same for; the text itself when empty
};

// Texts without a key repeated in an object that closes.
inline QVector<SafeJsonCase> plainCases()
{
    return {
        {"object", QByteArray(R"({"a":[1,{"b":null}],"c":"x\"}"})"), {}},
        {"array", QByteArray(R"([1,2.5,-3e2,true,false,null,"s"])"), {}},
        {"empty", QByteArray(), {}},
        {"blank", QByteArray(" \n"), {}},
        {"scalar at the top", QByteArray("1"), {}},
        {"unclosed", QByteArray(R"({"a":[1)"), {}},
        {"trailing comma", QByteArray(R"({"a":1,})"), {}},
        {"garbage after", QByteArray(R"({"a":1}x)"), {}},
        {"bad escape", QByteArray(R"({"a\q":1})"), {}},
        {"escaped byte above ASCII before invalid UTF-8", QByteArray("{\"a\\\xc3\xa9\":[1],\"a\\\xc3\xa9\":2}"), {}},
        {"bad unicode escape", QByteArray(R"({"\uZZZZ":[1],"\uZZZZ":2})"), {}},
        {"invalid UTF-8", QByteArray("{\"a\":\"\xc3\x28\"}"), {}},
        {"keys that differ", QByteArray(R"({"a":[1],"a\"":[2],"A":[3]})"), {}},
        {"keys of other lengths after a NUL", QByteArray(R"({"a~X":[1],"a~XY":2})").replace('~', '\0'), {}},
        {"an escaped NUL is not the same", QByteArray(R"({"a\u0000X":[1],"a~Y":2})").replace('~', '\0'), {}},
        {"repeated key in an object that never closes", QByteArray(R"({"a":[1],"a":2)"), {}},
        {"deep", QByteArray(2000, '[') + QByteArray(2000, ']'), {}},
    };
}

// A repeated key keeps its later value; the reference is the same text with the earlier
// members of a repeated key blanked out (or, where a fault must show, the keys made to
// differ), which Qt parses without losing anything.
inline QVector<SafeJsonCase> repeatedKeyCases()
{
    return {
        {"array then number", QByteArray(R"({"a":[1],"a":2})"),
            QByteArray(R"({        "a":2})")},
        {"three times", QByteArray(R"({"a":{"x":1},"a":[2],"a":3})"),
            QByteArray(R"({                    "a":3})")},
        {"object then object", QByteArray(R"({"a":{"x":1},"a":{"y":2}})"),
            QByteArray(R"({            "a":{"y":2}})")},
        {"scalars", QByteArray(R"({"a":1,"a":"x","a":true})"),
            QByteArray(R"({              "a":true})")},
        {"container last", QByteArray(R"({"a":1,"a":[1]})"),
            QByteArray(R"({      "a":[1]})")},
        {"plain keys alike up to a NUL", QByteArray(R"({"a~X":[1],"a~Y":2})").replace('~', '\0'),
            QByteArray(R"({          "a~Y":2})").replace('~', '\0')},
        {"plain keys alike up to a NUL, between others",
            QByteArray(R"({"b":1,"STA~~~~TS":[{}],"c":2,"STA~~difi":{"x":[1]}})").replace('~', '\0'),
            QByteArray(R"({"b":1,                 "c":2,"STA~~difi":{"x":[1]}})").replace('~', '\0')},
        {"escaped key", QByteArray(R"({"\u0061":[1],"a":2})"),
            QByteArray(R"({             "a":2})")},
        {"unknown escape stands for its character", QByteArray(R"({"\S":[1],"S":2})"),
            QByteArray(R"({         "S":2})")},
        {"escaped byte above ASCII", QByteArray("{\"a\\\xe9\":[1],\"a\xc3\xa9\":2}"),
            QByteArray("{          \"a\xc3\xa9\":2}")},
        {"unpaired surrogates are one key", QByteArray(R"({"\ud800":{"a":1},"\udc00":2})"),
            QByteArray(R"({                 "\udc00":2})")},
        {"surrogate pair against its UTF-8", QByteArray("{\"\\ud83d\\ude00\":[1],\"\xf0\x9f\x98\x80\":2}"),
            QByteArray("{                   \"\xf0\x9f\x98\x80\":2}")},
        {"in array elements", QByteArray(R"([{"a":[1],"a":2},{"b":{"c":[]},"b":{}}])"),
            QByteArray(R"([{        "a":2},{             "b":{}}])")},
        {"inside a dropped member", QByteArray(R"({"a":{"b":[1],"b":2},"a":1})"),
            QByteArray(R"({                    "a":1})")},
        {"brackets in strings", QByteArray(R"({"a":["]}\"{"],"a":"}"})"),
            QByteArray(R"({              "a":"}"})")},
        {"blanks around the member", QByteArray(R"({ "a" : [1] , "a":2})"),
            QByteArray(R"({             "a":2})")},
        {"many keys moved past", QByteArray(R"({"d":2,"n":"","Msg":0,"":1,"n":"","Msg":{"":[]},"s":0,"d":0})"),
            QByteArray(R"({                     "":1,"n":"","Msg":{"":[]},"s":0,"d":0})")},
        {"fault after a closed object", QByteArray(R"({"b":{"a":{"x":1},"a":2}, "c":x})"),
            QByteArray(R"({"b":{            "a":2}, "c":x})")},
        {"fault before a dropped member", QByteArray(R"([x,{"a":[1],"a":2}])"),
            QByteArray(R"([x,{        "a":2}])")},
        {"fault inside a dropped member", QByteArray(R"({"a":[1,x],"a":2})"),
            QByteArray(R"({"a":[1,x],"b":2})")},
        {"fault in the key of a dropped member", QByteArray("{\"a\xc3(\":1,\"a\xc3(\":2}"),
            QByteArray("{\"a\xc3(\":1,\"b\xc3(\":2}")},
        {"fault inside a member dropped inside one", QByteArray(R"({"a":{"b":[y],"b":2},"a":1})"),
            QByteArray(R"({"a":{"b":[y],"c":2},"c":1})")},
        {"fault in a dropped scalar", QByteArray(R"({"a":tru,"a":2})"),
            QByteArray(R"({"a":tru,"b":2})")},
    };
}

// Repeated keys at several depths, for the leak checks.
inline QByteArray repeatedKeysReply()
{
    return R"({"STATS":[{"a":[1,2,3],"a":{"b":[4]},"a":5}],"STATS":[{"x":{"y":[6]},"x":7}],)"
           R"("m":{"d":2,"n":"","Msg":0,"":1,"n":"","Msg":{"":[]},"s":0,"d":0}})";
}
