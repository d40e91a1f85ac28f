<?php
// Router of the test vendor server (php -S). Steered by files in $KLUBWERK_PEER_DIR:
//   latest.json      body of GET /download/latest.json (missing: 404)
//   latest.status    optional status for it (default 200)
//   latest.stall     optional seconds to wait before answering it
//   latest.laenge    optional {"laenge": N, "senden": M}: announces N bytes, sends M blanks, ends
//   latest.tropfen   optional {"bytes": N, "ms": M}: the first N bytes one by one, M ms apart
//   paket.antwort    optional JSON for POST /download/paket:
//                    {"status": 200, "datei": "paket.bin"}          the bytes of a file (default)
//                    {"status": 403, "text": "..."}                 a literal body
//                    {"stall_nach": N, "stall_sekunden": S}         send N bytes, then stall
//                    {"stueck": N, "pause_ms": M}                   N bytes at a time, M ms apart
//                    {"tropfen": N, "tropfen_ms": M}                the first N bytes one by one, M ms apart
//                    {"ohne_laenge": true}                          no Content-Length (also with the above)
// Every request is appended to anfragen.log as one JSON line (methode, pfad, koerper, agent,
// typ, zeit in seconds).
// /weiterN/REST answers 307 to /weiter(N-1)/REST, /weiter1/REST to /REST: N redirects.
// /nach-SCHEMA/REST answers 307 to SCHEMA://.../REST: https to this server through the TLS front
// again, http to the plain backend behind it, ftp to a closed port.
$dir = getenv('KLUBWERK_PEER_DIR');
$pfad = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$methode = $_SERVER['REQUEST_METHOD'];

if ($pfad === '/bereit') {
    echo "ok";
    return true;
}

$koerper = file_get_contents('php://input');
file_put_contents("$dir/anfragen.log", json_encode([
    'methode' => $methode,
    'pfad' => $pfad,
    'koerper' => $koerper,
    'agent' => $_SERVER['HTTP_USER_AGENT'] ?? '',
    'typ' => $_SERVER['CONTENT_TYPE'] ?? '',
    'zeit' => microtime(true),
], JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE) . "\n", FILE_APPEND | LOCK_EX);

if (preg_match('#^/weiter(\d+)(/.*)$#', $pfad, $m)) {
    $n = (int)$m[1];
    header('Location: ' . ($n > 1 ? '/weiter' . ($n - 1) . $m[2] : $m[2]), true, 307);
    return true;
}
if (preg_match('#^/nach-(https|http|ftp)(/.*)$#', $pfad, $m)) {
    $ziel = [
        'https' => 'https://' . $_SERVER['HTTP_HOST'],
        // localhost: nginx would rewrite its own backend's address back to https.
        'http' => 'http://localhost:' . $_SERVER['SERVER_PORT'],
        'ftp' => 'ftp://127.0.0.1:9',
    ][$m[1]];
    header('Location: ' . $ziel . $m[2], true, 307);
    return true;
}

while (ob_get_level() > 0) ob_end_flush();

if ($methode === 'GET' && $pfad === '/download/latest.json') {
    if (!is_file("$dir/latest.json")) {
        http_response_code(404);
        echo "nicht da";
        return true;
    }
    if (is_file("$dir/latest.stall")) sleep((int)trim(file_get_contents("$dir/latest.stall")));
    $status = is_file("$dir/latest.status") ? (int)trim(file_get_contents("$dir/latest.status")) : 200;
    http_response_code($status);
    header('Content-Type: application/json');
    if (is_file("$dir/latest.laenge")) {
        $l = json_decode(file_get_contents("$dir/latest.laenge"), true);
        header('Content-Length: ' . $l['laenge']);
        echo str_repeat(' ', $l['senden']);
        return true;
    }
    if (is_file("$dir/latest.tropfen")) {
        $t = json_decode(file_get_contents("$dir/latest.tropfen"), true);
        $text = file_get_contents("$dir/latest.json");
        header('Content-Length: ' . strlen($text));
        for ($i = 0; $i < min($t['bytes'], strlen($text)); $i++) {
            echo $text[$i];
            flush();
            usleep($t['ms'] * 1000);
        }
        echo substr($text, $i);
        return true;
    }
    readfile("$dir/latest.json");
    return true;
}

if ($methode === 'POST' && $pfad === '/download/paket') {
    $antwort = is_file("$dir/paket.antwort") ? json_decode(file_get_contents("$dir/paket.antwort"), true) : [];
    http_response_code($antwort['status'] ?? 200);
    if (array_key_exists('text', $antwort)) {
        echo $antwort['text'];
        return true;
    }
    // Streamed from the file, so that large packages need no memory here either.
    $datei = "$dir/" . ($antwort['datei'] ?? 'paket.bin');
    header('Content-Type: application/zip');
    if (empty($antwort['ohne_laenge'])) header('Content-Length: ' . filesize($datei));
    $f = fopen($datei, 'rb');
    $stueck = $antwort['stueck'] ?? 100000;
    $stall = $antwort['stall_nach'] ?? -1;
    $tropfen = $antwort['tropfen'] ?? 0;
    $gesendet = 0;
    for (; $gesendet < $tropfen && !feof($f); $gesendet++) {
        echo fread($f, 1);
        flush();
        usleep(($antwort['tropfen_ms'] ?? 100) * 1000);
    }
    while (!feof($f)) {
        $n = $gesendet < $stall ? min($stueck, $stall - $gesendet) : $stueck;
        $daten = fread($f, $n);
        if ($daten === false || $daten === '') break;
        echo $daten;
        flush();
        $gesendet += strlen($daten);
        if ($gesendet === $stall) sleep($antwort['stall_sekunden'] ?? 30);
        if (isset($antwort['pause_ms'])) usleep($antwort['pause_ms'] * 1000);
    }
    fclose($f);
    return true;
}

http_response_code(404);
echo "unbekannt";
return true;
