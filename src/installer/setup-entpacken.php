<?php
// Entpack-Skript der Windows-Einrichtung von „Klubwerk CMS“.
// Die Einrichtung legt es nur kurz in „public/“ ab, ruft es über die Domain auf und löscht es danach wieder.
// Ohne den Schlüssel aus „setup-schluessel.txt“ eine Ebene über „public/“ tut es nichts.

declare(strict_types=1);

const STAPEL_SEKUNDEN = 15.0;

header('Content-Type: application/json; charset=utf-8');
header('Cache-Control: no-store');
header('X-Robots-Tag: noindex');

function antwort(array $daten, int $status = 200): never
{
    http_response_code($status);
    echo json_encode($daten, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_INVALID_UTF8_SUBSTITUTE);
    exit;
}

// Only texts count; "schluessel[]=…" and the like read as absent.
function abfrage(string $name): ?string
{
    $wert = $_GET[$name] ?? null;
    return is_string($wert) ? $wert : null;
}

// Folder steps as the file system resolves them, so "./x" or "a//b" cannot slip past the
// comparison with the control files.
function normaler_name(string $name): string
{
    $teile = array_filter(explode('/', $name), static fn (string $t): bool => $t !== '' && $t !== '.');
    return strtolower(implode('/', $teile));
}

function ordner_anlegen(string $pfad): void
{
    if (!is_dir($pfad)) {
        @mkdir($pfad, 0775, true);
    }
}

$basis = dirname(__DIR__);
$schluesseldatei = $basis . '/setup-schluessel.txt';
$paket = $basis . '/klubwerk-paket.zip';
$tokendatei = $basis . '/storage/install-token';

// The key file holds only the SHA-256 of the one-time key, so a key file that the domain
// happens to serve gives nobody the key itself.
$gespeichert = '';
if (is_file($schluesseldatei)) {
    $inhalt = @file_get_contents($schluesseldatei);
    $gespeichert = is_string($inhalt) ? trim($inhalt) : '';
}
$schluessel = abfrage('schluessel') ?? '';
if ($gespeichert === '' || $schluessel === '' || !hash_equals($gespeichert, hash('sha256', $schluessel))) {
    antwort(['ok' => false, 'fehler' => 'Zugriff verweigert.'], 403);
}

$aktion = array_key_exists('aktion', $_GET) ? abfrage('aktion') : 'pruefen';

if ($aktion === 'pruefen') {
    $erweiterungen = ['pdo_sqlite', 'mbstring', 'intl', 'gd', 'sodium', 'fileinfo', 'openssl', 'zip', 'curl'];
    antwort([
        'ok' => true,
        'php' => PHP_VERSION,
        'php_ok' => version_compare(PHP_VERSION, '8.3.0', '>='),
        'fehlende_erweiterungen' => array_values(array_filter($erweiterungen, static fn (string $e): bool => !extension_loaded($e))),
        'schreibbar' => is_writable($basis),
        'ordner' => $basis,
    ]);
}

if ($aktion !== 'entpacken') {
    antwort(['ok' => false, 'fehler' => 'Unbekannte Aktion.'], 400);
}

@set_time_limit(120);

if (!class_exists('ZipArchive')) {
    antwort(['ok' => false, 'fehler' => 'Auf dem Server fehlt die PHP-Erweiterung „zip“.']);
}
if (!is_file($paket)) {
    antwort(['ok' => false, 'fehler' => 'Das Programmpaket wurde auf dem Server nicht gefunden.']);
}

$ab = max(0, (int) (abfrage('ab') ?? '0'));

// The first batch always checks the digest: an unpack without one would install whatever
// lies at the package's path.
if ($ab === 0) {
    $erwartet = abfrage('sha256') ?? '';
    $ist = preg_match('/^[0-9a-fA-F]{64}$/D', $erwartet) === 1 ? @hash_file('sha256', $paket) : false;
    if (!is_string($ist) || !hash_equals(strtolower($erwartet), $ist)) {
        antwort(['ok' => false, 'fehler' => 'Das hochgeladene Paket ist beschädigt (Prüfsumme stimmt nicht). Bitte die Übertragung wiederholen.']);
    }
}

$zip = new ZipArchive();
if ($zip->open($paket, defined('ZipArchive::RDONLY') ? ZipArchive::RDONLY : 0) !== true) {
    antwort(['ok' => false, 'fehler' => 'Das Programmpaket lässt sich nicht öffnen.']);
}

$gesamt = $zip->count();
$start = microtime(true);
$steuerdateien = ['setup-schluessel.txt', 'klubwerk-paket.zip', 'public/setup-entpacken.php', 'storage/install-token'];
// Opening by index unpacks what the archive holds even when two entries share a name.
$nach_index = method_exists($zip, 'getStreamIndex');

for ($i = $ab; $i < $gesamt; $i++) {
    $name = $zip->getNameIndex($i);
    $name = is_string($name) ? $name : '';
    if ($name === '' || str_contains($name, '..') || str_starts_with($name, '/') || str_contains($name, '\\')) {
        continue;
    }
    if (in_array(normaler_name($name), $steuerdateien, true)) {
        continue;
    }

    $ziel = $basis . '/' . $name;
    if (str_ends_with($name, '/')) {
        ordner_anlegen($ziel);
    } else {
        ordner_anlegen(dirname($ziel));
        $quelle = $nach_index ? @$zip->getStreamIndex($i) : @$zip->getStream($name);
        $datei = false;
        if (is_resource($quelle)) {
            // A link at the target would send the content elsewhere: replace the link itself.
            if (is_link($ziel)) {
                @unlink($ziel);
            }
            $datei = @fopen($ziel, 'wb');
        }
        if (!is_resource($quelle) || !is_resource($datei)) {
            if (is_resource($quelle)) {
                fclose($quelle);
            }
            $zip->close();
            antwort(['ok' => false, 'fehler' => 'Datei konnte nicht geschrieben werden: ' . $name]);
        }
        $groesse = $zip->statIndex($i)['size'] ?? -1;
        $kopiert = @stream_copy_to_stream($quelle, $datei);
        fclose($quelle);
        $geschlossen = @fclose($datei);
        if ($kopiert !== $groesse || !$geschlossen) {
            $zip->close();
            antwort(['ok' => false, 'fehler' => 'Datei konnte nicht geschrieben werden: ' . $name]);
        }
    }

    if (microtime(true) - $start > STAPEL_SEKUNDEN) {
        $zip->close();
        antwort(['ok' => true, 'weiter' => $i + 1, 'gesamt' => $gesamt]);
    }
}
$zip->close();

foreach (['storage/app/public', 'storage/app/private', 'storage/framework/cache/data', 'storage/framework/sessions',
          'storage/framework/views', 'storage/logs', 'bootstrap/cache'] as $ordner) {
    ordner_anlegen($basis . '/' . $ordner);
}

// The installer compares this token with the key in the install address; without it the
// site cannot be set up, so the files stay for another attempt.
if (is_link($tokendatei)) {
    @unlink($tokendatei);
}
if (@file_put_contents($tokendatei, $schluessel) !== strlen($schluessel)) {
    antwort(['ok' => false, 'fehler' => 'Das Einrichtungs-Token konnte nicht geschrieben werden.']);
}

@unlink($paket);
@unlink($schluesseldatei);
@unlink(__FILE__);

antwort(['ok' => true, 'fertig' => true, 'gesamt' => $gesamt]);
